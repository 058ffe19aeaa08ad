-- Runs in Ardour's headless Lua session tool (ardour7-lua), on the "None (Dummy)"
-- backend: no audio hardware. Called by lv2_ardour_test.cpp as
--   ardour7-lua lv2_ardour_session.lua create|reopen SESSION_DIR [PORT=VALUE ...] [load=LABEL] [save]
-- "create" makes a session with a MIDI track holding Tolvek's LV2 build, prints
-- the 26 values Ardour shows, sets the given ones, loads the preset LABEL when
-- asked, and saves; "reopen" loads the saved session, prints the values again,
-- and saves it again when asked. Nothing is exported.
-- Output: one "PRESET <label>" line per preset Ardour lists for the plug-in,
-- one "VALUE <port index> <value>" line per parameter, then "DONE".
local mode, dir = arg[1], arg[2]
local settings, presetLabel, saveAgain = {}, nil, false
for k = 3, #arg do
    local port, value = arg[k]:match ("^(%d+)=(.+)$")
    if port then
        settings[#settings + 1] = { tonumber (port), tonumber (value) }
    elseif arg[k]:match ("^load=") then
        presetLabel = arg[k]:sub (6)
    elseif arg[k] == "save" then
        saveAgain = true
    else
        print ("FAILED unknown argument " .. arg[k])
        os.exit (1)
    end
end
local uri = "https://quarmbeck.net/plugins/tolvek"
local firstPort, count = 7, 26

local function fail (message)
    print ("FAILED " .. message)
    os.exit (1)
end

-- Lets the engine run some cycles, so the plug-in has processed what was set.
local function settle ()
    ARDOUR.LuaAPI.usleep (300000)
end

AudioEngine:set_backend ("None (Dummy)", "", "")
if AudioEngine:start (false) ~= 0 then fail ("the dummy backend does not start") end

local session
if mode == "create" then
    session = create_session (dir, "tolvek", 48000)
else
    session = load_session (dir, "tolvek")
end
if not session then fail ("no session in " .. dir) end

local insert
if mode == "create" then
    local tracks = session:new_midi_track (ARDOUR.ChanCount (ARDOUR.DataType ("midi"), 1),
        ARDOUR.ChanCount (ARDOUR.DataType ("audio"), 2), false, ARDOUR.PluginInfo (), nil, nil, 1, "Piano",
        ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true, false)
    if tracks:size () ~= 1 then fail ("no MIDI track") end
    local plugin = ARDOUR.LuaAPI.new_plugin (session, uri, ARDOUR.PluginType.LV2, "")
    if plugin:isnil () then fail ("Ardour does not find " .. uri) end
    if not tracks:front ():add_processor_by_index (plugin, 0, nil, true) then fail ("the plug-in does not load") end
    insert = plugin:to_insert ()
else
    for route in session:get_routes ():iter () do
        local processor = route:nth_plugin (0)
        if not processor:isnil () and processor:display_name () == "Tolvek" then
            insert = processor:to_insert ()
        end
    end
    if not insert then fail ("the reopened session has no Tolvek") end
end
settle ()

local function control (port)
    return insert:to_automatable ():automation_control (
        Evoral.Parameter (ARDOUR.AutomationType.PluginAutomation, 0, port), false)
end

for i = 0, count - 1 do
    local c = control (firstPort + i)
    if c:isnil () then fail ("no control for port " .. (firstPort + i)) end
    print (string.format ("VALUE %d %.9g %s", firstPort + i, c:get_value (), c:name ()))
end

local plugin = insert:plugin (0)
for preset in plugin:get_info ():get_presets (false):iter () do
    print ("PRESET " .. preset.label)
end

if mode == "create" then
    for _, setting in ipairs (settings) do
        control (setting[1]):set_value (setting[2], PBD.GroupControlDisposition.NoGroup)
    end
    settle ()
    if presetLabel then
        local preset = plugin:preset_by_label (presetLabel)
        if not preset then fail ("Ardour lists no preset " .. presetLabel) end
        if not plugin:load_preset (preset) then fail ("the preset " .. presetLabel .. " does not load") end
        settle ()
    end
end
if mode == "create" or saveAgain then
    session:save_state ("", false, false, false, false, false)
end
print ("DONE")
close_session ()
