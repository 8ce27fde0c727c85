# Runs after JUCE writes the LV2 bundle's Turtle files (cmake -P, with
# BUNDLE and URI set): JUCE 7 files every plug-in under the bare lv2:Plugin
# class and writes the author's e-mail as a relative IRI. The class goes into
# a small file of ours that the manifest points to; the e-mail becomes a
# mailto: IRI.
file(WRITE "${BUNDLE}/qor-vell-class.ttl"
"@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n\n<${URI}> a lv2:ReverbPlugin .\n")

file(READ "${BUNDLE}/manifest.ttl" manifest)
if(NOT manifest MATCHES "qor-vell-class.ttl")
    file(APPEND "${BUNDLE}/manifest.ttl" "\n<${URI}>\n\trdfs:seeAlso <qor-vell-class.ttl> .\n")
endif()

file(READ "${BUNDLE}/dsp.ttl" dsp)
string(REGEX REPLACE "foaf:mbox <([^:>]+@[^>]+)>" "foaf:mbox <mailto:\\1>" dsp "${dsp}")
file(WRITE "${BUNDLE}/dsp.ttl" "${dsp}")
