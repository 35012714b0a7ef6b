# The framework's own code reads input too. Where Debian's copy of it trusts
# what it reads, a small patch kept in cmake/patches mends a copy of the module
# made at configure time, and every target that compiles the module compiles
# the copy instead. A patch that does not apply stops the configure step.
find_program(TESMAR_PATCH_PROGRAM patch)
if(NOT TESMAR_PATCH_PROGRAM)
  message(FATAL_ERROR "The 'patch' program is needed to mend the framework's sources: apt-get install patch")
endif()

# tesmar_patch_juce_module(TARGET MODULE PATCH...): TARGET is the interface
# library that hands out the module's source files (juce::juce_audio_formats,
# juce::juce_audio_plugin_client_VST3), MODULE the module folder the patches
# are written against (paths a/<path in the module>).
function(tesmar_patch_juce_module target module)
  get_target_property(aliased ${target} ALIASED_TARGET)
  if(aliased)
    set(target ${aliased})
  endif()
  get_target_property(sources ${target} INTERFACE_SOURCES)
  set(module_dir "")
  foreach(source IN LISTS sources)
    if(source MATCHES "^(.*/${module})/[^/]+$")
      set(module_dir "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  if(NOT module_dir OR NOT IS_DIRECTORY "${module_dir}")
    message(FATAL_ERROR "Cannot find the sources of the framework module ${module} that ${target} compiles")
  endif()

  set(copy_parent "${CMAKE_BINARY_DIR}/juce-patched")
  set(copy "${copy_parent}/${module}")
  file(REMOVE_RECURSE "${copy}")
  file(COPY "${module_dir}" DESTINATION "${copy_parent}")
  foreach(patch IN LISTS ARGN)
    set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${patch}")
    execute_process(COMMAND "${TESMAR_PATCH_PROGRAM}" -p1 --forward --batch --fuzz=0 --reject-file=-
                            --no-backup-if-mismatch -d "${copy}" -i "${patch}"
                    RESULT_VARIABLE failed OUTPUT_VARIABLE log ERROR_VARIABLE log)
    if(failed)
      message(FATAL_ERROR "The framework patch ${patch} does not apply to ${module_dir} "
                          "(JUCE ${JUCE_VERSION}); the framework's sources have changed and the patch "
                          "must be redone against them.\n${log}")
    endif()
  endforeach()

  set(patched_sources "")
  foreach(source IN LISTS sources)
    string(FIND "${source}" "${module_dir}/" at)
    if(at EQUAL 0)
      string(REPLACE "${module_dir}/" "${copy}/" source "${source}")
    endif()
    list(APPEND patched_sources "${source}")
  endforeach()
  set_property(TARGET ${target} PROPERTY INTERFACE_SOURCES "${patched_sources}")
endfunction()

# Restoring the VST3 component state: the private trailer's size is checked
# against the block, and only the block the wrapper writes is read.
tesmar_patch_juce_module(juce::juce_audio_plugin_client_VST3 juce_audio_plugin_client
                         ${CMAKE_CURRENT_LIST_DIR}/patches/juce-vst3-state-trailer.patch)

# Metadata text of WAV and AIFF files in an 8-bit code page (Latin-1 from older
# recorders and editors) reads as such instead of as broken UTF-8, which the
# framework's UTF-8 decoding asserts on. A WAV file's XML chunks (iXML, axml)
# are skipped rather than handed to the recursive XML parser; lists of cues and
# markers end with their chunk and the file whatever count they claim, a chunk
# read into memory is read only as far as the file holds it, and the look-ahead
# in an AIFF category list stays inside the list.
# The WAV and AIFF readers read a frame larger than their buffer a frame at a
# time instead of none a pass for ever, sizes and counts a file gives are not
# let overflow, and an AIFF reader sets the fields a file leaves out; the MP3
# reader's intensity stereo stays inside its granule.
tesmar_patch_juce_module(juce::juce_audio_formats juce_audio_formats
                         ${CMAKE_CURRENT_LIST_DIR}/patches/juce-metadata-text.patch
                         ${CMAKE_CURRENT_LIST_DIR}/patches/juce-metadata-chunks.patch
                         ${CMAKE_CURRENT_LIST_DIR}/patches/juce-reader-frames.patch)
