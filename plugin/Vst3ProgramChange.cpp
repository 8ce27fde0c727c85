#include "plugin/Vst3ProgramChange.h"

#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivsthostapplication.h>

namespace
{
// JUCE 7 keeps a processor's listeners to itself, and the VST3 wrapper's edit
// controller is one of them. An explicit instantiation may name a private
// member: the list is read (under its own lock) without changing JUCE.
template <typename Tag, typename Tag::Member member>
struct Reach
{
    friend typename Tag::Member reach (Tag) { return member; }
};
struct Listeners
{
    using Member = juce::Array<juce::AudioProcessorListener*> juce::AudioProcessor::*;
    friend Member reach (Listeners);
};
struct ListenerLock
{
    using Member = juce::CriticalSection juce::AudioProcessor::*;
    friend Member reach (ListenerLock);
};
template struct Reach<Listeners, &juce::AudioProcessor::listeners>;
template struct Reach<ListenerLock, &juce::AudioProcessor::listenerLock>;

struct Controller
{
    juce::AudioProcessorListener* listener = nullptr;
    Steinberg::Vst::IEditController* controller = nullptr;
};

Controller findController (juce::AudioProcessor& processor)
{
    const juce::ScopedLock lock (processor.*reach (ListenerLock {}));
    for (auto* listener : processor.*reach (Listeners {}))
        if (auto* controller = dynamic_cast<Steinberg::Vst::IEditController*> (listener))
            return { listener, controller };
    return {};
}

// The IDs JUCE's wrapper gives parameters (its default, Studio One's
// compatible form: the ID's hash without its sign bit) and its program
// parameter ('prst').
Steinberg::Vst::ParamID vst3IdOf (const juce::String& parameterId)
{
    return static_cast<Steinberg::Vst::ParamID> (parameterId.hashCode()) & 0x7fffffffu;
}
constexpr Steinberg::Vst::ParamID programParameterId = 0x70727374;
} // namespace

namespace Vst3ProgramChange
{
void Host::setHostApplication (Steinberg::FUnknown* hostApplication)
{
    Steinberg::Vst::IHostApplication* application = nullptr;
    if (hostApplication == nullptr
        || hostApplication->queryInterface (Steinberg::Vst::IHostApplication_iid, reinterpret_cast<void**> (&application))
            != Steinberg::kResultOk
        || application == nullptr)
        return;
    Steinberg::Vst::String128 name {};
    if (application->getName (name) == Steinberg::kResultOk)
        takesARestartInsideItsCall = ! juce::String (
                                           juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (name)))
                                           .startsWithIgnoreCase ("Ardour");
    application->release();
}

bool apply (juce::AudioProcessor& processor, Host& host, int program, const std::function<void()>& setValues)
{
    const auto found = processor.wrapperType == juce::AudioProcessor::wrapperType_VST3 ? findController (processor) : Controller {};
    if (found.controller == nullptr)
    {
        setValues();
        return false;
    }

    // The values are set with the controller deaf to them, so none reaches
    // the host as an edit, then handed to it as the host itself would.
    processor.removeListener (found.listener);
    setValues();
    processor.addListener (found.listener);
    for (auto* parameter : processor.getParameters())
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter))
            found.controller->setParamNormalized (vst3IdOf (withId->getParameterID()), parameter->getValue());
    // Inside a host's pick this is the value it is setting: no pick again.
    found.controller->setParamNormalized (programParameterId, program / (double) juce::jmax (1, processor.getNumPrograms() - 1));

    // JUCE hands over the host's handler as its FUnknown base.
    if (auto* handler = static_cast<Steinberg::Vst::IComponentHandler*> (host.componentHandler.load());
        handler != nullptr && host.takesARestartInsideItsCall)
        handler->restartComponent (Steinberg::Vst::kParamValuesChanged);
    return true;
}

void announce (const juce::Array<juce::AudioProcessorParameter*>& parameters)
{
    // Only off the message thread does the wrapper take a change as the
    // processor's rather than as an edit.
    if (juce::MessageManager::existsAndIsCurrentThread())
        return;
    for (auto* parameter : parameters)
        parameter->sendValueChangedMessageToListeners (parameter->getValue());
}
} // namespace Vst3ProgramChange
