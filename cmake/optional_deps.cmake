# Optional libraries. Each is used when found and the build works without it.

# ALSA: the audio-device play mode plays through it on Linux. Without it the
# device exists only as the simulated one (MELODUNE_AUDIO_DEVICE=sim).
option(MELODUNE_WITH_ALSA "Play through ALSA when it is found" ON)
if(MELODUNE_WITH_ALSA)
  find_package(PkgConfig QUIET)
  if(PKG_CONFIG_FOUND)
    pkg_check_modules(MELODUNE_ALSA QUIET IMPORTED_TARGET alsa)
    if(MELODUNE_ALSA_FOUND)
      target_compile_definitions(melodune_core PUBLIC MELODUNE_HAVE_ALSA=1)
      target_link_libraries(melodune_core PUBLIC PkgConfig::MELODUNE_ALSA)
      message(STATUS "Audio device: ALSA ${MELODUNE_ALSA_VERSION}")
    else()
      message(STATUS "Audio device: ALSA not found; only the simulated device")
    endif()
  endif()
endif()
