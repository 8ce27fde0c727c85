# The plug-in: JUCE's targets for VST3 and the standalone app around one
# shared-code target (QorVell), the LV2 of our own (plugin/lv2) around the
# same code, and what each format adds. Included from the top
# CMakeLists.txt, so the artefacts stay in build/QorVell_artefacts.

set(VELL_LV2_URI "https://qor.audio/plugins/vell")

juce_add_plugin(QorVell
    COMPANY_NAME "QOR"
    COMPANY_WEBSITE "https://qor.audio"
    COMPANY_EMAIL "plugins@qor.audio"
    PRODUCT_NAME "QOR VELL"
    DESCRIPTION "Warm FDN reverb"
    PLUGIN_MANUFACTURER_CODE Qorx
    PLUGIN_CODE Vell
    FORMATS VST3 Standalone
    IS_SYNTH FALSE
    NEEDS_MIDI_INPUT FALSE
    NEEDS_MIDI_OUTPUT FALSE
    IS_MIDI_EFFECT FALSE
    EDITOR_WANTS_KEYBOARD_FOCUS FALSE
    VST3_CATEGORIES Fx Reverb
    # Audio Unit description, used by macOS builds only.
    AU_MAIN_TYPE kAudioUnitType_Effect
    AU_EXPORT_PREFIX QOR_VELLAU
    BUNDLE_ID audio.qor.vell
    COPY_PLUGIN_AFTER_BUILD FALSE)

# The plug-in's own code, with the editor's parts from qor/ui: compiled once
# into the shared-code target that the formats, the tools and the tests link.
# (The host test alone compiles it again, against a JUCE configured for
# hosting.)
set(VELL_PLUGIN_SOURCES
    plugin/Parameters.cpp
    plugin/PluginProcessor.cpp
    plugin/Presets.cpp
    plugin/SavedState.cpp
    plugin/Vst3ProgramChange.cpp
    plugin/PluginEditor.cpp
    plugin/DesktopScale.cpp
    qor/ui/Theme.cpp
    qor/ui/Fonts.cpp
    qor/ui/QorLookAndFeel.cpp
    qor/ui/LabeledKnob.cpp
    qor/ui/MeterComponent.cpp
    qor/ui/ReselectableComboBox.cpp)
list(TRANSFORM VELL_PLUGIN_SOURCES PREPEND "${PROJECT_SOURCE_DIR}/")
target_sources(QorVell PRIVATE ${VELL_PLUGIN_SOURCES})
find_package(X11 REQUIRED) # the desktop's scale is read from the X server

target_include_directories(QorVell PUBLIC "${PROJECT_SOURCE_DIR}")
# The VST3 interfaces JUCE ships, for telling a VST3 host of a program's
# values (plugin/Vst3ProgramChange.cpp).
set(VELL_VST3_SDK_DIR "${JUCE_MODULES_DIR}/juce_audio_processors/format_types/VST3_SDK")
target_include_directories(QorVell SYSTEM PRIVATE "${VELL_VST3_SDK_DIR}")

target_compile_definitions(QorVell PUBLIC
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    # Nothing of the plug-in reads or writes compressed audio files.
    JUCE_USE_FLAC=0
    JUCE_USE_OGGVORBIS=0
    # The app's audio settings offer JACK next to ALSA; JUCE opens the JACK
    # library at run time, so nothing more is linked.
    JUCE_JACK=1)

# The standalone app is our own (plugin/StandaloneApp.cpp) around JUCE's window.
target_sources(QorVell_Standalone PRIVATE "${PROJECT_SOURCE_DIR}/plugin/StandaloneApp.cpp" "${PROJECT_SOURCE_DIR}/plugin/WindowSizeHints.cpp")
target_compile_definitions(QorVell_Standalone PRIVATE JUCE_USE_CUSTOM_PLUGIN_STANDALONE_APP=1)
target_link_libraries(QorVell_Standalone PRIVATE X11::X11)

target_link_libraries(QorVell
    PRIVATE
        juce::juce_audio_utils
        juce::juce_audio_formats
        juce::juce_dsp
    PUBLIC
        vell_core
        qor_dsp
        X11::X11
        juce::juce_recommended_config_flags
        juce::juce_recommended_warning_flags)

# Hosts load only the entry points; nothing of the C++ runtime or JUCE may
# leak out of the binaries and clash with the host's own.
target_link_options(QorVell_VST3 PRIVATE "-Wl,--version-script=${PROJECT_SOURCE_DIR}/plugin/exports/vst3.map")
set_property(TARGET QorVell_VST3 APPEND PROPERTY LINK_DEPENDS "${PROJECT_SOURCE_DIR}/plugin/exports/vst3.map")

# Programs of our own link the plug-in's shared code directly, the way the
# format wrappers do.
function(vell_link_shared_code target)
    target_include_directories(${target} PRIVATE $<TARGET_PROPERTY:QorVell,INCLUDE_DIRECTORIES>)
    target_link_libraries(${target} PRIVATE QorVell)
endfunction()

# Where the built formats go.
set(VELL_ARTEFACTS "${CMAKE_BINARY_DIR}/QorVell_artefacts/${CMAKE_BUILD_TYPE}")

# The LV2 as Linux audio builds it: the DSP binary holds the block path
# alone and links only the C and C++ runtimes (no framework, no thread, no
# window); the editor is a binary of its own that speaks through ports.
# Turtle files are written from the parameter table and presets by
# vell-lv2-turtle. LV2 hosts read an odd or zero lv2:minorVersion as a
# development release; 4 follows the 2 of the LV2 that JUCE's wrapper made.
set(VELL_LV2_BUNDLE "${VELL_ARTEFACTS}/LV2/QOR VELL.lv2")

# One of the bundle's two binaries: hidden symbols but its LV2 entry point.
function(vell_lv2_binary target output_name)
    add_library(${target} MODULE ${ARGN})
    target_compile_definitions(${target} PRIVATE "VELL_LV2_URI=\"${VELL_LV2_URI}\"")
    set_target_properties(${target} PROPERTIES
        OUTPUT_NAME ${output_name} PREFIX ""
        LIBRARY_OUTPUT_DIRECTORY "${VELL_LV2_BUNDLE}"
        CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
    target_link_options(${target} PRIVATE "-Wl,--version-script=${PROJECT_SOURCE_DIR}/plugin/exports/lv2.map" -Wl,--no-undefined)
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${PROJECT_SOURCE_DIR}/plugin/exports/lv2.map")
endfunction()

vell_lv2_binary(QorVell_LV2 qor-vell plugin/lv2/Lv2Plugin.cpp)
target_link_libraries(QorVell_LV2 PRIVATE vell_core)
target_link_options(QorVell_LV2 PRIVATE -Wl,--as-needed)

vell_lv2_binary(QorVell_LV2_UI qor-vell-ui plugin/lv2/Lv2Ui.cpp plugin/lv2/Lv2MessageLoop.cpp)
vell_link_shared_code(QorVell_LV2_UI)
add_dependencies(QorVell_LV2 QorVell_LV2_UI)

add_executable(vell-lv2-turtle plugin/lv2/Lv2Turtle.cpp)
vell_link_shared_code(vell-lv2-turtle)
target_compile_definitions(vell-lv2-turtle PRIVATE "VELL_LV2_URI=\"${VELL_LV2_URI}\"" VELL_LV2_MINOR_VERSION=4 VELL_LV2_MICRO_VERSION=0)
set(VELL_LV2_TURTLE manifest.ttl dsp.ttl presets.ttl ui.ttl)
list(TRANSFORM VELL_LV2_TURTLE PREPEND "${VELL_LV2_BUNDLE}/")
add_custom_command(OUTPUT ${VELL_LV2_TURTLE}
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${VELL_LV2_BUNDLE}"
    COMMAND vell-lv2-turtle "${VELL_LV2_BUNDLE}" qor-vell.so qor-vell-ui.so
    DEPENDS vell-lv2-turtle
    VERBATIM)
add_custom_target(QorVell_LV2_Turtle DEPENDS ${VELL_LV2_TURTLE})
add_dependencies(QorVell_LV2 QorVell_LV2_Turtle)
