// vell-lv2-turtle FOLDER DSP_BINARY UI_BINARY: writes the LV2 bundle's
// Turtle files into FOLDER (manifest.ttl, dsp.ttl, ui.ttl, presets.ttl) for
// the plug-ins in DSP_BINARY and their editor in UI_BINARY, from the same
// parameter table, presets and port layout the plug-ins run on. Run by the
// build after linking the LV2.

#include "plugin/Presets.h"
#include "plugin/lv2/Lv2Ports.h"

#include <charconv>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace
{
// The prefix declarations written at the head of each of the four files, so every file parses on
// its own; the trailing blank line sets them apart from the first subject.
const char* prefixes = R"(@prefix doap:  <http://usefulinc.com/ns/doap#> .
@prefix foaf:  <http://xmlns.com/foaf/0.1/> .
@prefix lv2:   <http://lv2plug.in/ns/lv2core#> .
@prefix pg:    <http://lv2plug.in/ns/ext/port-groups#> .
@prefix pprop: <http://lv2plug.in/ns/ext/port-props#> .
@prefix pset:  <http://lv2plug.in/ns/ext/presets#> .
@prefix rdfs:  <http://www.w3.org/2000/01/rdf-schema#> .
@prefix ui:    <http://lv2plug.in/ns/extensions/ui#> .
@prefix units: <http://lv2plug.in/ns/extensions/units#> .

)";

// The shortest text that reads back as the same float, always with a
// decimal point: Turtle reads "55" as an integer, LV2 wants a float.
std::string decimal (float value)
{
    // Room enough for the shortest round-trip form of any float; only the end pointer of to_chars
    // is used.
    char text[32];
    const auto end = std::to_chars (text, text + sizeof text, value).ptr;
    std::string result (text, end);
    // Example: 55.0f gives "55" and becomes "55.0"; 0.5f stays "0.5"; a value printed with an
    // exponent, such as "1e+20", is kept as it is, because Turtle reads that form as a double
    // already.
    if (result.find_first_of (".e") == std::string::npos)
        result += ".0";
    return result;
}

// Wraps the text in Turtle's double quotes as it stands, with nothing escaped.
std::string quoted (const std::string& text) { return "\"" + text + "\""; }

// An integer or toggled port's value as Turtle's integer literal ("20"),
// which is what lv2:integer promises; any other as a decimal.
std::string literal (float value, bool whole) { return whole ? std::to_string ((long) value) : decimal (value); }

// What each parameter does, for hosts that show it (and lv2lint), in host order.
const char* commentOf (Params::Index index)
{
    // One entry for each parameter, in Params::Index order. Sizing the array by Params::count
    // makes the compiler reject extra entries, while missing ones would be left as null pointers
    // at the end.
    static constexpr const char* comments[Params::count] = {
        "Room size: the delay lines' lengths",
        "Time for the tail to fall by 60 dB, in seconds",
        "High-frequency damping of the tail",
        "Delay before the reverb starts, in milliseconds",
        "Stereo width of the reverb: 0 mono, 100 as made, 200 wider",
        "Wet share of the output",
        "The input passes through unchanged (on when above 0)",
    };
    // The index comes from parameterPort, which only passes indices below Params::count.
    return comments[index];
}

// Preset URIs count from 1: index 0 becomes the stereo URI followed by ":preset1". Both variants
// share these subjects, since the manifest applies each preset to both URIs.
std::string presetUri (size_t index) { return std::string (Lv2Ports::stereoUri) + ":preset" + std::to_string (index + 1); }

// A unit from the LV2 units extension: decay in seconds, predelay in milliseconds, bypass none,
// and every other parameter a percentage.
const char* unitOf (Params::Index index)
{
    if (index == Params::decay)
        return "units:s";
    if (index == Params::predelay)
        return "units:ms";
    return index == Params::bypass ? nullptr : "units:pc";
}

// Writes the body of one parameter's port entry without its brackets; plugin's `next` closes each
// entry. Index, symbol (the parameter's id), name and range all come from the shared parameter
// table, so the port index equals the parameter index.
void parameterPort (std::ostream& out, Params::Index index)
{
    const auto& p = Params::definition (index);
    // A switch, or a parameter that steps by 1, gets integer literals: a default of 20 is written
    // "20", not "20.0".
    const bool whole = p.isSwitch || p.step == 1.0f;
    out << "\t\ta lv2:InputPort , lv2:ControlPort ;\n\t\tlv2:index " << (int) index << " ;\n\t\tlv2:symbol " << quoted (p.id)
        << " ;\n\t\tlv2:name " << quoted (p.name) << " ;\n\t\trdfs:comment " << quoted (commentOf (index)) << " ;\n\t\tlv2:default "
        << literal (p.defaultValue, whole) << " ;\n\t\tlv2:minimum " << literal (p.minimum, whole) << " ;\n\t\tlv2:maximum "
        << literal (p.maximum, whole) << " ;\n";
    if (const auto* unit = unitOf (index))
        out << "\t\tunits:unit " << unit << " ;\n";
    // At most one property is written: toggled takes precedence over integer, and integer over
    // logarithmic, so a skewed parameter with a step of 1 is never marked logarithmic.
    if (p.isSwitch)
        out << "\t\tlv2:portProperty lv2:toggled ;\n";
    else if (p.step == 1.0f)
        out << "\t\tlv2:portProperty lv2:integer ;\n";
    else if (p.skew != 1.0f)
        out << "\t\tlv2:portProperty pprop:logarithmic ;\n"; // the knob gives the low end more travel, as a log scale does
}

// The lines shared by the three host-designated ports. The caller appends the default, range or
// unit before the entry is closed.
void hostPort (std::ostream& out, uint32_t index, const char* kind, const char* designation, const char* symbol, const char* name,
               const char* comment, const char* properties)
{
    out << "\t\ta " << kind << " , lv2:ControlPort ;\n\t\tlv2:index " << index << " ;\n\t\tlv2:designation " << designation
        << " ;\n\t\tlv2:symbol " << quoted (symbol) << " ;\n\t\tlv2:name " << quoted (name) << " ;\n\t\trdfs:comment " << quoted (comment)
        << " ;\n\t\tlv2:portProperty " << properties << " ;\n";
}

// One channel's audio port, tied to the input or output group that plugin declares for the
// variant. A mono variant's only channel is the group's centre; in stereo, channel 0 is left and
// channel 1 is right.
void audioPort (std::ostream& out, uint32_t index, bool input, uint32_t channel, const Lv2Ports::Variant& variant)
{
    // Symbols and names count from 1, so channel 0 becomes audio_in_1.
    const auto number = std::to_string (channel + 1);
    const std::string group = std::string ("<") + variant.uri + (input ? "#input>" : "#output>");
    const char* designation = variant.numChannels == 1 ? "pg:center" : (channel == 0 ? "pg:left" : "pg:right");
    out << "\t\ta lv2:AudioPort , " << (input ? "lv2:InputPort" : "lv2:OutputPort") << " ;\n\t\tlv2:index " << index
        << " ;\n\t\tlv2:symbol " << quoted ((input ? "audio_in_" : "audio_out_") + number) << " ;\n\t\tlv2:name "
        << quoted ((input ? "Audio In " : "Audio Out ") + number) << " ;\n\t\trdfs:comment "
        << quoted (input ? "The dry signal" : "The reverberated signal, the dry one mixed in") << " ;\n\t\tpg:group " << group
        << " ;\n\t\tlv2:designation " << designation << " ;\n";
}

// The meters' feed: each block's peak, linear (1.0 is full scale), of the
// input as it arrived and of the output as it left, up to +12 dBFS.
void meterPort (std::ostream& out, uint32_t index, bool input)
{
    // The declared range runs from 0 to meterMaximum, the same ceiling the DSP clamps the meter
    // ports to before writing them.
    out << "\t\ta lv2:OutputPort , lv2:ControlPort ;\n\t\tlv2:index " << index << " ;\n\t\tlv2:symbol "
        << quoted (input ? "input_peak" : "output_peak") << " ;\n\t\tlv2:name " << quoted (input ? "Input Peak" : "Output Peak")
        << " ;\n\t\trdfs:comment "
        << quoted (input ? "The last block's input peak, linear (1.0 is full scale)"
                         : "The last block's output peak, linear (1.0 is full scale)")
        << " ;\n\t\tlv2:minimum 0.0 ;\n\t\tlv2:maximum " << literal (Lv2Ports::meterMaximum, false) << " ;\n";
}

// Writes one variant: first its two port groups, then the plugin with its ports in index order
// (parameters, enabled, freeWheeling, latency, audio inputs, audio outputs, the two meters). This
// is the order in which Lv2Ports computes the indices.
void plugin (std::ostream& out, const Lv2Ports::Variant& variant)
{
    const std::string uri = std::string ("<") + variant.uri + ">";
    const char* groupClass = variant.numChannels == 1 ? "pg:MonoGroup" : "pg:StereoGroup";
    // The first letter of each direction tells "input" from "output" in the choices below.
    for (const char* direction : { "input", "output" })
        out << "<" << variant.uri << "#" << direction << ">\n\ta " << groupClass << " , "
            << (direction[0] == 'i' ? "pg:InputGroup" : "pg:OutputGroup") << " ;\n\tlv2:name "
            << quoted (direction[0] == 'i' ? "Input" : "Output") << " ;\n\tlv2:symbol " << quoted (direction) << " .\n\n";

    // Both variants point to the same project, written once in dsp under the stereo URI.
    out << uri << "\n\ta lv2:Plugin , lv2:ReverbPlugin , doap:Project ;\n\tdoap:name " << quoted (variant.name) << " ;\n\tlv2:project <"
        << Lv2Ports::stereoUri << "#project> ;\n\tdoap:shortdesc " << quoted ("Warm FDN reverb") << " ;\n\trdfs:comment "
        << quoted ("Warm FDN reverb: eight feedback delay lines behind four allpass diffusers, with damping, width and mix")
        << " ;\n\tdoap:license <https://spdx.org/licenses/GPL-3.0-or-later> ;\n"
        << "\tdoap:maintainer [\n\t\ta foaf:Person ;\n\t\tfoaf:name \"QOR\" ;\n\t\tfoaf:homepage <https://qor.audio> ;\n"
        << "\t\tfoaf:mbox <mailto:plugins@qor.audio>\n\t] ;\n\tlv2:minorVersion " << VELL_LV2_MINOR_VERSION << " ;\n\tlv2:microVersion "
        << VELL_LV2_MICRO_VERSION << " ;\n\tlv2:optionalFeature lv2:hardRTCapable ;\n\tui:ui <" << Lv2Ports::uiUri
        << "> ;\n\tpg:mainInput <" << variant.uri << "#input> ;\n\tpg:mainOutput <" << variant.uri << "#output> ;\n\tlv2:port [\n";

    // The lv2:port entries are joined by "] , [" and the last one is closed by "] .", which ends
    // the plugin's statement. Each writer fills an entry after its opening bracket.
    const auto next = [&out] (bool last) { out << (last ? "\t] .\n\n" : "\t] , [\n"); };
    for (int index = 0; index < Params::count; ++index)
    {
        parameterPort (out, (Params::Index) index);
        next (false);
    }
    // The host's bypass: an integer 0..1, not lv2:toggled, because hosts
    // that give toggles false whatever their default (GStreamer) would start
    // the plug-in bypassed; Ardour finds it by its designation.
    hostPort (out, Lv2Ports::enabled, "lv2:InputPort", "lv2:enabled", "enabled", "Enabled",
              "The host's bypass: processing above 0, the input passed through at 0 or below", "lv2:integer , pprop:notOnGUI");
    // The default and range follow the shared lines that hostPort writes, before `next` closes the
    // entry.
    out << "\t\tlv2:default 1 ;\n\t\tlv2:minimum 0 ;\n\t\tlv2:maximum 1 ;\n";
    next (false);
    hostPort (out, Lv2Ports::freeWheeling, "lv2:InputPort", "lv2:freeWheeling", "freeWheeling", "Free Wheeling",
              "Whether the host runs faster than real time (an export); the sound is the same", "lv2:toggled , pprop:notOnGUI");
    out << "\t\tlv2:default 0 ;\n\t\tlv2:minimum 0 ;\n\t\tlv2:maximum 1 ;\n";
    next (false);
    hostPort (out, Lv2Ports::latency, "lv2:OutputPort", "lv2:latency", "latency", "Latency", "Always 0: the reverb adds no latency",
              "lv2:reportsLatency , lv2:integer , pprop:notOnGUI");
    out << "\t\tunits:unit units:frame ;\n";
    // From here on, each entry is preceded by next(false). The first call closes the latency entry
    // left open by the unit line, and the final next(true) closes the output meter.
    for (uint32_t channel = 0; channel < variant.numChannels; ++channel)
    {
        next (false);
        audioPort (out, Lv2Ports::audioIn (channel), true, channel, variant);
    }
    for (uint32_t channel = 0; channel < variant.numChannels; ++channel)
    {
        next (false);
        audioPort (out, Lv2Ports::audioOut (variant.numChannels, channel), false, channel, variant);
    }
    // The input peak comes first, then the output peak, matching the indices that inputPeak and
    // outputPeak give.
    for (const bool input : { true, false })
    {
        next (false);
        meterPort (out, input ? Lv2Ports::inputPeak (variant.numChannels) : Lv2Ports::outputPeak (variant.numChannels), input);
    }
    next (true);
}

// The manifest lists each plug-in and the editor with the binaries named on the command line and
// points to the file that describes each one. Presets appear here with only a label; their values
// are kept in presets.ttl.
std::string manifest (const std::string& dspBinary, const std::string& uiBinary)
{
    std::ostringstream out;
    out << prefixes;
    for (const auto& variant : Lv2Ports::variants)
        out << "<" << variant.uri << ">\n\ta lv2:Plugin ;\n\tlv2:binary <" << dspBinary << "> ;\n\trdfs:seeAlso <dsp.ttl> .\n\n";
    out << "<" << Lv2Ports::uiUri << ">\n\ta ui:X11UI ;\n\tlv2:binary <" << uiBinary << "> ;\n\trdfs:seeAlso <ui.ttl> .\n\n";
    const auto& presets = Presets::getFactoryPresets();
    // This loop and presetValues derive preset URIs from the same index, so both files describe
    // the same subjects.
    for (size_t index = 0; index < presets.size(); ++index)
        out << "<" << presetUri (index) << ">\n\ta pset:Preset ;\n\tlv2:appliesTo <" << Lv2Ports::stereoUri << "> , <" << Lv2Ports::monoUri
            << "> ;\n\trdfs:label " << quoted (presets[index].name.toStdString()) << " ;\n\trdfs:seeAlso <presets.ttl> .\n\n";
    return out.str();
}

std::string dsp()
{
    std::ostringstream out;
    out << prefixes;
    out << "<" << Lv2Ports::stereoUri << "#project>\n\ta doap:Project ;\n\tdoap:name \"QOR VELL\" ;\n\tdoap:shortdesc "
        << quoted ("Warm FDN reverb") << " ;\n\tdoap:homepage <https://qor.audio> .\n\n";
    for (const auto& variant : Lv2Ports::variants)
        plugin (out, variant);
    return out.str();
}

// Each preset's values are written as a list of port nodes. Each node pairs a parameter id, used
// as the port symbol, with its value written as a decimal.
std::string presetValues()
{
    std::ostringstream out;
    out << prefixes;
    const auto& presets = Presets::getFactoryPresets();
    for (size_t index = 0; index < presets.size(); ++index)
    {
        out << "<" << presetUri (index) << ">\n\ta pset:Preset ;\n\trdfs:label " << quoted (presets[index].name.toStdString())
            << " ;\n\tlv2:port ";
        const auto& values = presets[index].values;
        for (size_t v = 0; v < values.size(); ++v)
            out << "[\n\t\tlv2:symbol " << quoted (values[v].first.toStdString()) << " ;\n\t\tpset:value " << decimal (values[v].second)
                << "\n\t]" << (v + 1 < values.size() ? " , " : " .\n\n");
    }
    return out.str();
}

// The editor needs a window to sit in and idle calls to run on the host's
// UI thread; it hears of the plug-in through ports only (the meters' two
// among them). It has one size (it still asks a host for it through
// ui:resize, which LV2 now lists as deprecated, when the host offers it).
std::string userInterface()
{
    std::ostringstream out;
    // The options prefix is added here only, since no other file uses it.
    out << prefixes << "@prefix opts:  <http://lv2plug.in/ns/ext/options#> .\n\n<" << Lv2Ports::uiUri
        << ">\n\tlv2:requiredFeature ui:idleInterface , ui:parent ;\n"
        << "\tlv2:optionalFeature ui:noUserResize , ui:touch , opts:options ;\n"
        << "\tlv2:extensionData ui:idleInterface , opts:interface ;\n\topts:supportedOption ui:scaleFactor ;\n\tui:portNotification ";
    // `first` keeps the comma off the first notification. Four are written in all: two meter ports
    // for each of the two variants.
    bool first = true;
    for (const auto& variant : Lv2Ports::variants)
        for (const char* symbol : { "input_peak", "output_peak" })
        {
            out << (first ? "" : " , ") << "[\n\t\tui:plugin <" << variant.uri << "> ;\n\t\tlv2:symbol " << quoted (symbol)
                << " ;\n\t\tui:protocol ui:floatProtocol\n\t]";
            first = false;
        }
    out << " .\n";
    return out.str();
}

bool write (const std::string& folder, const char* name, const std::string& text)
{
    // Any earlier file is truncated. The stream is checked after close, so a failed open, write or
    // flush all lead to the error message.
    std::ofstream file (folder + "/" + name, std::ios::binary | std::ios::trunc);
    file << text;
    file.close();
    if (file)
        return true;
    std::cerr << "vell-lv2-turtle: cannot write " << folder << "/" << name << "\n";
    return false;
}
} // namespace

int main (int argc, char** argv)
{
    // A wrong argument count exits with 2; a failed write exits with 1.
    if (argc != 4)
    {
        std::cerr << "usage: vell-lv2-turtle FOLDER DSP_BINARY UI_BINARY\n";
        return 2;
    }
    const std::string folder = argv[1], dspBinary = argv[2], uiBinary = argv[3];
    // The && chain stops at the first failed write, so the files after it are not written.
    const bool written = write (folder, "manifest.ttl", manifest (dspBinary, uiBinary)) && write (folder, "dsp.ttl", dsp())
        && write (folder, "presets.ttl", presetValues()) && write (folder, "ui.ttl", userInterface());
    return written ? 0 : 1;
}
