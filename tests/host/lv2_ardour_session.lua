-- Runs in Ardour's headless Lua session tool (ardour7-lua), on the "None (Dummy)"
-- backend: no audio hardware. Called by lv2_ardour_test.cpp as
--   ardour7-lua lv2_ardour_session.lua create|reopen SESSION_DIR [SYMBOL=VALUE ...]
-- "create" makes a session with a MIDI track holding Tolvek's LV2 build, prints
-- the 26 values Ardour shows, sets the given ones, and saves; "reopen" loads the
-- saved session and prints the values again. Nothing is exported.
-- Output: one "VALUE <port index> <value>" line per parameter, then "DONE".
local mode, dir = arg[1], arg[2]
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

if mode == "create" then
    for k = 3, #arg do
        local port, value = arg[k]:match ("^(%d+)=(.+)$")
        control (tonumber (port)):set_value (tonumber (value), PBD.GroupControlDisposition.NoGroup)
    end
    settle ()
    session:save_state ("", false, false, false, false, false)
end
print ("DONE")
close_session ()
