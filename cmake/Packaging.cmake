# Installing and packaging: system-wide plug-in folders, the app and the renderer in bin,
# their man pages, the app's menu entry, icons and AppStream metadata.
#   cmake --install build --prefix /usr/local      or      cpack (in build/)
set(CMAKE_INSTALL_DOCDIR share/doc/qor-vell)
include(GNUInstallDirs)
# Two packages from one build: qor-vell (everything installed without a
# component named) and python3-qor-vell (the Python module).
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME plugin)
install(DIRECTORY "${VELL_ARTEFACTS}/VST3/QOR VELL.vst3" DESTINATION lib/vst3 USE_SOURCE_PERMISSIONS)
install(DIRECTORY "${VELL_ARTEFACTS}/LV2/QOR VELL.lv2" DESTINATION lib/lv2 USE_SOURCE_PERMISSIONS)
install(PROGRAMS "${VELL_ARTEFACTS}/Standalone/QOR VELL" DESTINATION "${CMAKE_INSTALL_BINDIR}" RENAME qor-vell)
install(TARGETS vell-render RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
# Where vell-render looks for it: ../lib/qor-vell/vell-render from its own
# folder (a folder below lib/qor-vell, so the package needs no ldconfig).
install(TARGETS vell-render-ffmpeg LIBRARY DESTINATION lib/qor-vell/vell-render)
# The plug-in bundles are copied as folders and the app is renamed on the
# way; stripping (cpack, or cmake --install --strip) covers them too.
install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
        file(GLOB_RECURSE plugin_objects \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/*/QOR VELL.*/*.so\")
        list(APPEND plugin_objects \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/qor-vell\")
        foreach(object IN LISTS plugin_objects)
            execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded --remove-section=.comment --remove-section=.note \"\${object}\")
        endforeach()
    endif()")

# Man pages: vell-render's from its own --help and --version (help2man), the
# app's written by hand (it takes no options); the changelog, compressed as
# Debian wants them.
find_program(HELP2MAN help2man)
find_program(GZIP gzip REQUIRED)
set(VELL_PACKAGING "${PROJECT_SOURCE_DIR}/packaging")
set(VELL_GENERATED "${CMAKE_BINARY_DIR}/packaging")
if(HELP2MAN)
    add_custom_command(OUTPUT "${VELL_GENERATED}/vell-render.1.gz"
        COMMAND "${CMAKE_COMMAND}" -E make_directory "${VELL_GENERATED}"
        COMMAND "${HELP2MAN}" --no-info --section 1 --name "run the QOR VELL reverb over audio files"
                --include "${VELL_PACKAGING}/vell-render.h2m"
                --output "${VELL_GENERATED}/vell-render.1" "${VELL_RENDER_RUNNER}"
        COMMAND "${GZIP}" -9nf "${VELL_GENERATED}/vell-render.1"
        DEPENDS vell-render "${VELL_PACKAGING}/vell-render.h2m" VERBATIM)
    add_custom_target(vell_man_pages ALL DEPENDS "${VELL_GENERATED}/vell-render.1.gz")
    install(FILES "${VELL_GENERATED}/vell-render.1.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
endif()
add_custom_command(OUTPUT "${VELL_GENERATED}/qor-vell.1.gz" "${VELL_GENERATED}/changelog.gz"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${VELL_GENERATED}"
    COMMAND "${GZIP}" -9nc "${VELL_PACKAGING}/qor-vell.1" > "${VELL_GENERATED}/qor-vell.1.gz"
    COMMAND "${GZIP}" -9nc "${VELL_PACKAGING}/changelog" > "${VELL_GENERATED}/changelog.gz"
    DEPENDS "${VELL_PACKAGING}/qor-vell.1" "${VELL_PACKAGING}/changelog")
add_custom_target(vell_package_docs ALL DEPENDS "${VELL_GENERATED}/qor-vell.1.gz" "${VELL_GENERATED}/changelog.gz")
install(FILES "${VELL_GENERATED}/qor-vell.1.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
install(FILES "${VELL_GENERATED}/changelog.gz" "${VELL_PACKAGING}/copyright" DESTINATION "${CMAKE_INSTALL_DOCDIR}")
install(FILES "${VELL_PACKAGING}/pipewire/qor-vell-sink.conf" DESTINATION "${CMAKE_INSTALL_DOCDIR}/examples")
install(FILES "${VELL_PACKAGING}/qor-vell.desktop" DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
install(FILES "${VELL_PACKAGING}/audio.qor.vell.metainfo.xml" DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")
install(FILES "${VELL_PACKAGING}/icons/qor-vell.svg" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps")
foreach(size 16 32 48 64 128 256)
    install(FILES "${VELL_PACKAGING}/icons/qor-vell-${size}.png" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps"
            RENAME qor-vell.png)
endforeach()

# The Python module where Debian's python3 finds it, beside its copyright.
if(TARGET _qorvell)
    set(VELL_PYTHON_DIR lib/python3/dist-packages/qorvell)
    install(TARGETS _qorvell LIBRARY DESTINATION "${VELL_PYTHON_DIR}" COMPONENT python)
    install(FILES "${PROJECT_SOURCE_DIR}/python/qorvell/__init__.py" DESTINATION "${VELL_PYTHON_DIR}" COMPONENT python)
    install(FILES "${VELL_GENERATED}/changelog.gz" "${VELL_PACKAGING}/copyright" DESTINATION share/doc/python3-qor-vell COMPONENT python)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL plugin)
if(TARGET _qorvell)
    list(APPEND CPACK_COMPONENTS_ALL python)
endif()
set(CPACK_DEBIAN_PLUGIN_PACKAGE_NAME qor-vell)
set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-qor-vell)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
# Built for Debian's Python 3.11, whose ABI it takes.
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3 (>= 3.11~), python3 (<< 3.12), python3-numpy")
set(CPACK_DEBIAN_PYTHON_DESCRIPTION "warm FDN reverb for Python: NumPy arrays and torch tensors
The module qorvell runs the QOR VELL reverb (a feedback delay network with
pre-delay, four allpass diffusers, damping, Hadamard mixing, width and mix)
over NumPy arrays and torch CPU tensors, with the tail, in pieces that give
the bits of one call, and with seeded random settings for data augmentation.
Its output equals vell-render's sample for sample.")
set(CPACK_PACKAGE_NAME qor-vell)
set(CPACK_PACKAGE_VENDOR QOR)
set(CPACK_PACKAGE_CONTACT "QOR <plugins@qor.audio>")
# Each package's description starts with its own summary line (a summary
# set for all would be put before both).
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "warm FDN reverb: VST3 and LV2 plug-in, standalone app, file renderer
QOR VELL is a stereo reverb built on a feedback delay network: the input
passes a pre-delay and four allpass diffusers into eight damped delay lines
mixed by a Hadamard matrix; width and a wet/dry mix put it back together
with the dry signal. Six controls (decay, size, damp, pre-delay, width, mix),
bypass and five factory presets.
.
This package holds the LV2 and VST3 plug-ins for hosts such as Ardour,
Reaper, Bitwig and Carla, the standalone app qor-vell (ALSA or JACK), and
vell-render, which runs the same processor over audio files (WAV, AIFF,
FLAC, Ogg, MP3, AAC and ALAC, the audio of videos), many at once.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# A cross build is packaged for its own processor (dpkg-shlibdeps then wants
# DEB_HOST_ARCH=arm64 in the environment: scripts/arm64-check.sh).
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
endif()
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://qor.audio")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
# JUCE opens the X11 libraries at run time, so dpkg-shlibdeps cannot see them.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libx11-6, libxext6, libxcursor1, libxinerama1, libxrandr2")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-dejavu-core")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "jackd2")
include(CPack)
