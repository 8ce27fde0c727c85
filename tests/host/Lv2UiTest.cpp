// The built LV2's editor, hosted as an LV2 host hosts it (its own binary
// beside the plug-in's, a parent window, idle calls, ports only) under a
// virtual display: the host's values move the knobs without coming back as
// writes, and what the user does goes to the host as port values with
// touch gestures around it.

#include <gtest/gtest.h>
#include <lv2/core/lv2.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dlfcn.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace
{
const std::string bundle = VELL_LV2_DIR "/QOR VELL.lv2/";
constexpr uint32_t mixPort = 5, outputPeakPort = 15, numPorts = 16; // seven parameters, three host ports, four audio, two meters

// How often JUCE's timer thread, the one thread the editor brings, has
// slept and woken so far.
long timerThreadWakeups()
{
    for (const auto& task : std::filesystem::directory_iterator ("/proc/self/task"))
    {
        std::string name;
        std::getline (std::ifstream (task.path() / "comm"), name);
        if (name != "JUCE Timer")
            continue;
        std::ifstream status (task.path() / "status");
        for (std::string line; std::getline (status, line);)
            if (line.rfind ("voluntary_ctxt_switches:", 0) == 0)
                return std::stol (line.substr (line.find (':') + 1));
    }
    return -1;
}

struct HostLog
{
    std::vector<std::pair<uint32_t, float>> writes;
    std::vector<std::pair<uint32_t, bool>> touches;
};

class HostedEditor : public ::testing::Test
{
protected:
    void SetUp() override
    {
        library = dlopen ((bundle + "qor-vell.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE (library, nullptr) << dlerror();
        uiLibrary = dlopen ((bundle + "qor-vell-ui.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE (uiLibrary, nullptr) << dlerror();
        const auto dspEntry = reinterpret_cast<LV2_Descriptor_Function> (dlsym (library, "lv2_descriptor"));
        const auto uiEntry = reinterpret_cast<LV2UI_DescriptorFunction> (dlsym (uiLibrary, "lv2ui_descriptor"));
        ASSERT_TRUE (dspEntry != nullptr && uiEntry != nullptr);
        dsp = dspEntry (0);
        ui = uiEntry (0);
        const LV2_Feature* none[] = { nullptr };
        plugin = dsp->instantiate (dsp, 48000.0, bundle.c_str(), none);
        ASSERT_NE (plugin, nullptr);
        for (uint32_t port = 0; port < numPorts; ++port)
            dsp->connect_port (plugin, port, &ports[port]);
        dsp->activate (plugin);

        // A bare Xlib host on a display no toolkit has used: no error
        // handler, so any X error the editor makes ends the test program.
        display = XOpenDisplay (nullptr);
        ASSERT_NE (display, nullptr) << "no X display";
        openEditor();
        ASSERT_NE (editor, nullptr);
        idle = static_cast<const LV2UI_Idle_Interface*> (ui->extension_data (LV2_UI__idleInterface));
        ASSERT_NE (idle, nullptr);
        pumpFor (300);
    }

    // An editor in a new window of the host's, as the one the host shows.
    void openEditor()
    {
        parent = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 760, 430, 0, 0, 0);
        XMapWindow (display, parent);
        XSync (display, False);

        LV2_Feature parentFeature { LV2_UI__parent, reinterpret_cast<void*> (parent) };
        LV2_Feature touchFeature { LV2_UI__touch, &touch };
        LV2_Feature mapFeature { LV2_URID__map, &map };
        const LV2_Feature* features[] = { &parentFeature, &touchFeature, &mapFeature, nullptr };
        LV2UI_Widget widget = nullptr;
        editor = ui->instantiate (ui, dsp->URI, bundle.c_str(), write, &log, &widget, features);
    }

    void TearDown() override
    {
        if (editor != nullptr)
            ui->cleanup (editor);
        if (plugin != nullptr)
        {
            dsp->deactivate (plugin);
            dsp->cleanup (plugin);
        }
        if (display != nullptr)
            XCloseDisplay (display);
    }

    // The host's UI thread: idle calls for a while.
    void pumpFor (int milliseconds)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (milliseconds);
        while (std::chrono::steady_clock::now() < end)
        {
            idle->idle (editor);
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
    }

    void portEvent (uint32_t port, float value) { ui->port_event (editor, port, sizeof value, 0, &value); }

    // The editor as the screen shows it.
    std::vector<unsigned long> screenshot()
    {
        XSync (display, False);
        XImage* image = XGetImage (display, parent, 0, 0, 760, 430, AllPlanes, ZPixmap);
        std::vector<unsigned long> pixels;
        for (int y = 0; y < 430; ++y)
            for (int x = 0; x < 760; ++x)
                pixels.push_back (XGetPixel (image, x, y));
        XDestroyImage (image);
        return pixels;
    }

    // A double-click at a point of the editor (its own coordinates), as the user makes it.
    void doubleClickAt (int x, int y)
    {
        const auto command = "xdotool mousemove --window " + std::to_string (parent) + " " + std::to_string (x) + " " + std::to_string (y)
            + " sleep 0.2 click --repeat 2 --delay 80 1 &";
        ASSERT_EQ (std::system (command.c_str()), 0);
        pumpFor (1500);
    }

    static void write (LV2UI_Controller controller, uint32_t port, uint32_t size, uint32_t format, const void* buffer)
    {
        if (format == 0 && size == sizeof (float))
            static_cast<HostLog*> (controller)->writes.emplace_back (port, *static_cast<const float*> (buffer));
    }

    HostLog log;
    LV2UI_Touch touch { &log, [] (LV2UI_Feature_Handle handle, uint32_t port, bool grabbed) {
                           static_cast<HostLog*> (handle)->touches.emplace_back (port, grabbed);
                       } };
    std::map<std::string, LV2_URID> ids;
    LV2_URID_Map map { &ids,
                       [] (LV2_URID_Map_Handle handle, const char* uri)
                       {
        auto& table = *static_cast<std::map<std::string, LV2_URID>*> (handle);
        return table.emplace (uri, (LV2_URID) table.size() + 1).first->second;
                      } };
    std::vector<float> ports = std::vector<float> (numPorts, 0.0f);

    void* library = nullptr;
    void* uiLibrary = nullptr;
    const LV2_Descriptor* dsp = nullptr;
    const LV2UI_Descriptor* ui = nullptr;
    LV2_Handle plugin = nullptr;
    LV2UI_Handle editor = nullptr;
    const LV2UI_Idle_Interface* idle = nullptr;
    Display* display = nullptr;
    Window parent = 0;
};

TEST_F (HostedEditor, HostValuesMoveTheKnobsAndTheUsersChangesGoToTheHost)
{
    // Big Hall, as a host applies the preset: port values.
    const std::pair<uint32_t, float> bigHall[] = { { 0, 85.0f }, { 1, 4.5f }, { 2, 35.0f }, { 3, 40.0f }, { 4, 130.0f }, { 5, 35.0f } };
    for (const auto& [port, value] : bigHall)
        portEvent (port, value);
    pumpFor (300);
    EXPECT_TRUE (log.writes.empty()) << "the host's own values came back: port " << log.writes[0].first;

    // A double-click on the Mix knob returns it to its default, 30 %, and
    // tells the host so: the knob was at the host's 35.
    doubleClickAt (594, 340);
    ASSERT_FALSE (log.writes.empty()) << "the editor told the host nothing";
    EXPECT_EQ (log.writes.back(), std::make_pair (mixPort, 30.0f));
    for (const auto& [port, value] : log.writes)
        EXPECT_EQ (port, mixPort) << "only Mix changed";
    ASSERT_GE (log.touches.size(), 2u);
    EXPECT_EQ (log.touches.front(), std::make_pair (mixPort, true));
    EXPECT_EQ (log.touches.back(), std::make_pair (mixPort, false));
}

TEST_F (HostedEditor, AStillEditorRestsAndWakesForALevelAtOnce)
{
    // Nothing moves: the host's idle calls (200 a second here) find little to do.
    pumpFor (2500);
    const auto wakeupsBefore = timerThreadWakeups();
    ASSERT_GE (wakeupsBefore, 0) << "no JUCE timer thread found";
    const auto stillPicture = screenshot();
    pumpFor (1000);
    EXPECT_LT (timerThreadWakeups() - wakeupsBefore, 40) << "a still editor keeps JUCE's timer thread busy";

    // A level arrives: the output meter shows it within a few idle calls.
    portEvent (outputPeakPort, 0.5f);
    pumpFor (150);
    EXPECT_NE (screenshot(), stillPicture) << "the meter did not move";
}

TEST_F (HostedEditor, ASecondEditorStillAnswersTheUserOnceTheFirstIsClosed)
{
    // Two editors share JUCE; the first one goes.
    const auto first = editor;
    openEditor();
    ASSERT_NE (editor, nullptr);
    ui->cleanup (first);
    pumpFor (2500);

    // The pointer moves over the one left: it keeps pace with the host.
    const auto command = "xdotool mousemove --window " + std::to_string (parent) + " 300 200 mousemove_relative 5 5";
    ASSERT_EQ (std::system (command.c_str()), 0);
    const auto wakeupsBefore = timerThreadWakeups();
    pumpFor (1000);
    EXPECT_GT (timerThreadWakeups() - wakeupsBefore, 60) << "the editor left did not see the user's input";
}
} // namespace
