/*
 * Builds the plug-in window from the processor's parameter list: each float parameter becomes a
 * slider, each switch a toggle button and each integer parameter a combo box, all named by
 * parameter ID and appended to paramControls in parameter order. parameterFor turns a control back
 * into its parameter through that shared index, so the listener callbacks write values straight
 * into the processor. resized places each control by looking its name up in the placement tables.
 * The 33 ms timer reads every parameter back into its control, and reportedItems keeps it from
 * overwriting a combo box pick not yet reported. The sample-folder button opens an asynchronous
 * chooser whose result refills the program list.
 */
#include "PluginEditor.h"

#include "PluginArtwork.h"
#include "PluginProcessor.h"
#include "PluginSamplePath.h"

namespace
{
// One row of a placement table: a control's parameter ID and its bounds in pixels within the 850
// by 500 window.
struct Placement
{
    const char* id;
    int x, y, width, height;
};

const Placement comboBoxPlacements[] = {
    { "drivecab", 525, 400, 73, 30 },
    { "program", 20, 150, 470, 30 },
};

// The envelope faders stand 50 px apart at y 120 in the envelope frame; every other slider is a
// 102 px square knob.
const Placement sliderPlacements[] = {
    { "attack", 632, 120, 50, 160 },
    { "decay", 682, 120, 50, 160 },
    { "sustain", 732, 120, 50, 160 },
    { "release", 782, 120, 50, 160 },
    { "mainout", 510, 82, 102, 102 },
    { "tinemix", 410, 284, 102, 102 },
    { "low", 607, 385, 102, 102 },
    { "mid", 682, 385, 102, 102 },
    { "high", 757, 385, 102, 102 },
    { "tremspeed", 0, 282, 102, 102 },
    { "tremapm", 0, 384, 102, 102 },
    { "chorusmix", 102, 282, 102, 102 },
    { "chorusdelay", 102, 384, 102, 102 },
    { "reverbrefecl", 204, 282, 102, 102 },
    { "tail", 306, 282, 102, 102 },
    { "roomsize", 204, 384, 102, 102 },
    { "reverbmix", 306, 384, 102, 102 },
    { "drivegain", 510, 282, 102, 102 },
};

const Placement buttonPlacements[] = {
    { "tremon", 0, 220, 102, 70 },
    { "choruson", 102, 220, 102, 70 },
    { "reverbon", 204, 220, 204, 70 },
    { "tineon", 408, 420, 102, 70 },
    { "driveon", 510, 220, 102, 70 },
    { "eqon", 612, 310, 240, 70 },
};

// Searches the table for the first entry whose id equals the child's name; a name found in no
// entry leaves the child's bounds as they are.
template <size_t N>
void place (juce::Component& child, const Placement (&table)[N])
{
    for (const auto& entry : table)
        if (child.getName() == entry.id)
        {
            child.setBounds (entry.x, entry.y, entry.width, entry.height);
            return;
        }
}

// These four sliders become vertical faders with a 0.9 skew and a caption label.
bool isEnvelope (const juce::String& id)
{
    return id == "attack" || id == "decay" || id == "sustain" || id == "release";
}

// Sliders that get the 0.9 skew without the envelope's fader style.
bool hasGentleSkew (const juce::String& id)
{
    return id == "mainout" || id == "tremapm" || id == "tinemix" || id == "chorusmix" || id == "chorusdelay";
}

// Sliders whose travel is skewed so that gain 1 lies at the middle.
bool isEqualiserGain (const juce::String& id)
{
    return id == "low" || id == "mid" || id == "high";
}

// The parameter's own value, not its normalised one.
float realValue (juce::AudioProcessorParameter* parameter)
{
    // Float and int parameters answer in their own units directly; another ranged parameter goes
    // through its range, and only an unranged one returns its normalised value.
    if (auto* floatParameter = dynamic_cast<juce::AudioParameterFloat*> (parameter))
        return floatParameter->get();
    if (auto* intParameter = dynamic_cast<juce::AudioParameterInt*> (parameter))
        return (float) intParameter->get();
    if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
        return ranged->convertFrom0to1 (ranged->getValue());
    return parameter != nullptr ? parameter->getValue() : 0.0f;
}

// Dark colour shared by the background gradient's edge, the folder button and the combo boxes.
constexpr juce::uint32 panelColour = 0xFF1A1C1A;
} // namespace

//==============================================================================
TolvekAudioProcessorEditor::TolvekAudioProcessorEditor (TolvekAudioProcessor& p)
    : juce::AudioProcessorEditor (p),
      audioProcessor (p),
      logoImage (juce::ImageCache::getFromMemory (resource_keyGuiComponent_quarm_png, resource_keyGuiComponent_quarm_pngSize)),
      titleImage (juce::ImageCache::getFromMemory (resource_keyGuiComponent_name_png, resource_keyGuiComponent_name_pngSize))
{
    // Frames are added before any control, so every control is drawn on top of them.
    for (auto* frame : { &libraryFrame, &outputFrame, &headerFrame, &eqFrame, &envelopeFrame,
                         &tremoloFrame, &chorusFrame, &reverbFrame, &tineFrame, &driveFrame })
        addAndMakeVisible (frame);

    addAndMakeVisible (sampleFolderButton);
    sampleFolderButton.setButtonText (SamplePath::text (audioProcessor.samplePath));
    sampleFolderButton.setColour (juce::TextButton::buttonColourId, juce::Colour (panelColour));
    // The folder button has no parameter; buttonClicked tells it apart by its address.
    sampleFolderButton.addListener (this);

    // One control is appended to paramControls per parameter of these three kinds, so a control's
    // index there is its parameter's index, which parameterFor and timerCallback rely on.
    for (auto* parameter : audioProcessor.getParameters())
    {
        if (auto* floatParameter = dynamic_cast<juce::AudioParameterFloat*> (parameter))
        {
            const juce::String id = floatParameter->paramID;
            // The component name is the parameter ID, which place and the ID checks below match
            // against.
            auto* slider = paramSliders.add (new juce::Slider (id));
            // Interval 0 keeps the slider continuous over the parameter's own range.
            slider->setRange (floatParameter->range.start, floatParameter->range.end, 0.0);
            slider->setSliderStyle (isEnvelope (id) ? juce::Slider::LinearVertical
                                                    : juce::Slider::RotaryHorizontalVerticalDrag);
            slider->setTextBoxStyle (juce::Slider::NoTextBox, true, 80, 20);
            if (isEnvelope (id))
            {
                slider->setSkewFactor (0.9, false);
                auto* label = paramLabels.add (new juce::Label (floatParameter->name, floatParameter->name));
                addAndMakeVisible (label);
                label->setJustificationType (juce::Justification::centredBottom);
                // false attaches the label above the fader rather than to its left.
                label->attachToComponent (slider, false);
            }
            slider->setLookAndFeel (&otherLookAndFeel);
            if (hasGentleSkew (id))
                slider->setSkewFactor (0.9, false);
            else if (isEqualiserGain (id))
                slider->setSkewFactorFromMidPoint (1.0); // unity gain at mid travel
            slider->setComponentID (floatParameter->name); // the knob's caption
            // The slider starts at the parameter's current value in its own units.
            slider->setValue (floatParameter->get());
            slider->addListener (this);
            addAndMakeVisible (slider);
            paramControls.add (slider);
        }
        else if (auto* boolParameter = dynamic_cast<juce::AudioParameterBool*> (parameter))
        {
            auto* button = paramButtons.add (new juce::ToggleButton (boolParameter->paramID));
            // No notification here, so building the editor does not write the value back.
            button->setToggleState (boolParameter->get(), juce::dontSendNotification); // on from 0.5
            button->addListener (this);
            button->setButtonText (boolParameter->name);
            button->setLookAndFeel (&otherLookAndFeel);
            addAndMakeVisible (button);
            paramControls.add (button);
        }
        else if (auto* intParameter = dynamic_cast<juce::AudioParameterInt*> (parameter))
        {
            const juce::String id = intParameter->paramID;
            auto* box = paramComboBoxes.add (new juce::ComboBox (id));
            // reportedItems grows in step with paramComboBoxes, one entry per box.
            reportedItems.add (-1); // a fresh list has nothing selected
            box->setEditableText (false);
            box->setJustificationType (juce::Justification::centredLeft);
            box->setTextWhenNothingSelected (TRANS ("None"));
            box->setTextWhenNoChoicesAvailable (TRANS ("(no choices)"));
            box->setColour (juce::ComboBox::backgroundColourId, juce::Colour (panelColour));
            box->addListener (this);
            addAndMakeVisible (box);
            paramControls.add (box);

            if (id == "drivecab")
            {
                // Item IDs start at 1 because a ComboBox treats ID 0 as no selection; the item
                // index equals the parameter value, so index 0 is NoCab.
                int itemId = 1;
                for (const char* text : { "NoCab", "cab1", "cab2", "cab3", "cab4", "cab5" })
                    box->addItem (TRANS (text), itemId++);
                // The asynchronous notification later reaches comboBoxChanged, which records the
                // item in reportedItems.
                box->setSelectedItemIndex (intParameter->get(), juce::sendNotificationAsync);
            }
            else if (id == "program")
            {
                // Non-owning pointer kept so a newly chosen folder can refill this list;
                // paramComboBoxes owns the box.
                sampleSetBox = box;
                getSampleLib (box, intParameter->get());
            }
        }
    }

    // setSize triggers resized, which places the controls; the timer then polls every 33 ms.
    setSize (850, 500);
    startTimer (33);
}

TolvekAudioProcessorEditor::~TolvekAudioProcessorEditor()
{
    // The look and feel is destroyed before the controls that use it.
    for (auto* slider : paramSliders)
        slider->setLookAndFeel (nullptr);
    for (auto* button : paramButtons)
        button->setLookAndFeel (nullptr);
    for (auto* box : paramComboBoxes)
        box->setLookAndFeel (nullptr);
}

//==============================================================================
void TolvekAudioProcessorEditor::paint (juce::Graphics& g)
{
    // A radial gradient (the final true) from grey at 50,50 out to the panel colour at 400,400.
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xFF464646), 50.0f, 50.0f,
                                             juce::Colour (panelColour), 400.0f, 400.0f, true));
    g.fillAll();

    if (titleImage.isValid())
    {
        // Rescaled to 70 % on every paint: e.g. a 300×100 image is drawn 210×70 at 20,20.
        const juce::Image title = titleImage.rescaled ((int) (titleImage.getWidth() * 0.7),
                                                       (int) (titleImage.getHeight() * 0.7));
        g.drawImageAt (title, 20, 20);
    }
    if (logoImage.isValid())
        g.drawImageAt (logoImage, 750, 25);

    g.setFont (juce::Font (12.0f, juce::Font::bold));
    g.setColour (juce::Colour (0xFFA1A1A1));
    // The version text is fitted to one line in a 45×20 box beside the title.
    g.drawFittedText (JucePlugin_VersionString, juce::Rectangle<int> (290, 52, 45, 20), juce::Justification::centredBottom, 1);
}

void TolvekAudioProcessorEditor::resized()
{
    // Frame bounds are fixed pixels matching the 850×500 size set in the constructor.
    headerFrame.setBounds (0, 0, 850, 80);
    libraryFrame.setBounds (0, 80, 510, 120);
    outputFrame.setBounds (512, 80, 102, 120);
    envelopeFrame.setBounds (612, 80, 240, 210);
    eqFrame.setBounds (612, 290, 240, 210);
    tremoloFrame.setBounds (0, 200, 102, 300);
    chorusFrame.setBounds (102, 200, 102, 300);
    reverbFrame.setBounds (204, 200, 204, 300);
    tineFrame.setBounds (408, 200, 102, 300);
    driveFrame.setBounds (510, 200, 102, 300);

    for (auto* box : paramComboBoxes)
        place (*box, comboBoxPlacements);
    // The folder button spans the library frame just above the program list at y 150.
    sampleFolderButton.setBounds (20, 105, 470, 30);
    for (auto* slider : paramSliders)
        place (*slider, sliderPlacements);
    for (auto* button : paramButtons)
        place (*button, buttonPlacements);
}

//==============================================================================
juce::AudioProcessorParameter* TolvekAudioProcessorEditor::parameterFor (juce::Component* control) const
{
    // A control not in paramControls, such as the folder button, gives -1 and so no parameter.
    const int index = paramControls.indexOf (control);
    const auto& parameters = audioProcessor.getParameters();
    if (index < 0 || index >= parameters.size())
        return nullptr;
    return parameters[index];
}

void TolvekAudioProcessorEditor::sliderValueChanged (juce::Slider* slider)
{
    // The slider's value is written in the parameter's own units.
    if (auto* parameter = dynamic_cast<juce::AudioParameterFloat*> (parameterFor (slider)))
        *parameter = (float) slider->getValue(); // notifies the host only on a change
}

void TolvekAudioProcessorEditor::comboBoxChanged (juce::ComboBox* box)
{
    auto* parameter = dynamic_cast<juce::AudioParameterInt*> (parameterFor (box));
    if (parameter == nullptr)
        return;

    // -1 when nothing is selected, as after the list is cleared.
    const int item = box->getSelectedItemIndex();
    // This entry is what timerCallback compares the shown item against before touching the box.
    reportedItems.set (paramComboBoxes.indexOf (box), item);
    *parameter = item; // -1 clamps to the range start

    if (box->getName() == "drivecab")
    {
        // The clamped value is read back: e.g. item 3 gives cabinet 3 and selectCabinet (2), while
        // 0 (NoCab) selects no cabinet.
        const int cabinet = parameter->get();
        if (cabinet > 0)
            audioProcessor.selectCabinet (cabinet - 1);
    }
    // item is the position in the set list as shown, passed on unclamped.
    if (box->getName() == "program")
        audioProcessor.loadListedSet (item); // by the file's own name, which the item's text may not spell
}

void TolvekAudioProcessorEditor::buttonClicked (juce::Button* button)
{
    // The folder button has no parameter, so only the toggles write here.
    if (auto* parameter = dynamic_cast<juce::AudioParameterBool*> (parameterFor (button)))
    {
        *parameter = button->getToggleState();
        // Only switching drive on recomputes the tube curves and the cabinet; switching it off
        // just writes the parameter.
        if (button->getName() == "driveon" && parameter->get())
        {
            audioProcessor.setTubeCurves();
            audioProcessor.updateCabinet();
        }
    }

    if (button == &sampleFolderButton)
    {
        // Starts at the executable's file, allows every pattern, and uses the system's native
        // dialog with no parent component.
        folderChooser = std::make_unique<juce::FileChooser> ("Please select the directory of sample ...",
                                                             juce::File::getSpecialLocation (juce::File::currentExecutableFile),
                                                             "*", true, false, nullptr);
        // Hosts cannot run modal loops safely, so the dialog runs asynchronously
        // and the rest of the click happens when it closes.
        folderChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                                    [safeThis = juce::Component::SafePointer<TolvekAudioProcessorEditor> (this)] (const juce::FileChooser& chooser) {
                                        // safeThis becomes null once the editor is deleted, so a
                                        // dialog that closes after the window has gone does
                                        // nothing.
                                        if (safeThis != nullptr)
                                            safeThis->sampleFolderChosen (chooser.getResult());
                                    });
    }
}

void TolvekAudioProcessorEditor::sampleFolderChosen (const juce::File& chosen)
{
    // A path the path file cannot hold (not UTF-8, or too long) is refused
    // with a message, and the old folder stays.
    if (chosen != juce::File())
    {
        const juce::String refusal = SamplePath::pathFileRefusal (chosen.getFullPathName().toStdString());
        if (refusal.isEmpty())
            audioProcessor.chooseSampleFolder (chosen.getFullPathName());
        else
            juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Sample folder not changed",
                                                    "This folder cannot be the sample folder: " + refusal + ".");
    }

    // Chosen or cancelled, the button and the set list show the current folder.
    sampleFolderButton.setButtonText (SamplePath::text (audioProcessor.samplePath));
    if (sampleSetBox != nullptr)
    {
        // The list is rebuilt from the folder now in use, keeping the program parameter's
        // position.
        getSampleLib (sampleSetBox, audioProcessor.program->get());
        // Called directly so the processor loads the set at the shown position at once and
        // reportedItems matches the box before the next poll.
        comboBoxChanged (sampleSetBox);
    }
}

void TolvekAudioProcessorEditor::getSampleLib (juce::ComboBox* box, int index)
{
    // Clearing and selecting only queue notifications; comboBoxChanged sees the final selection
    // when they are delivered.
    box->clear (juce::sendNotificationAsync);
    int itemId = 1;
    // Items get IDs 1, 2, 3 and so on, in the order listSets returns the set names.
    for (const auto& name : SamplePath::listSets (SamplePath::folderPath (audioProcessor.samplePath)))
        box->addItem (name, itemId++);
    box->setSelectedItemIndex (index, juce::sendNotificationAsync);
}

//==============================================================================
void TolvekAudioProcessorEditor::timerCallback()
{
    const auto& parameters = audioProcessor.getParameters();
    // i is both the control's index and the parameter's index, as set up in the constructor.
    for (int i = 0; i < paramControls.size(); ++i)
    {
        juce::Component* control = paramControls[i];
        if (control == nullptr || i >= parameters.size())
            continue;
        // In the parameter's own units: e.g. drivecab at 3 gives 3.0 and so item 3.
        const float value = realValue (parameters[i]);

        if (auto* slider = dynamic_cast<juce::Slider*> (control))
        {
            // No notification, so the poll never writes back the value it has just read.
            slider->setValue (value, juce::dontSendNotification);
        }
        else if (auto* button = dynamic_cast<juce::Button*> (control))
        {
            button->setToggleState (value >= 0.5f, juce::dontSendNotification);
        }
        else if (auto* box = dynamic_cast<juce::ComboBox*> (control))
        {
            if (box->getSelectedItemIndex() != reportedItems[paramComboBoxes.indexOf (box)])
                continue; // its change has not reached comboBoxChanged yet

            // Past the end of the list the box keeps what it shows.
            const int item = juce::roundToInt (value);
            // E.g. program 12 with 10 listed sets leaves the box as it is; a change made here
            // reaches comboBoxChanged like a user's pick.
            if (item < box->getNumItems())
                box->setSelectedItemIndex (item, juce::sendNotification);
        }
    }
}
