# zemrik_tam_acx.dll for Windows: the hosting code (module, class object, exports, DllMain,
# control) with the resources, the export definitions and the static runtime.
#
# zmr_add_control_dll(<target>) makes the SHARED library <target> with the file name
# zemrik_tam_acx.dll from the static library zmr_hosting, taken whole: the exports named in
# the .def and DllMain must come along although nothing in the DLL calls them.
#
# zmr_control_dll_fallback() runs at the end of the top-level configuration (resources/ defers
# it): when no SHARED target of hosting/ is named zemrik_tam_acx yet, it adds one, so that the
# Wine stage has a DLL to test as soon as the hosting code links.
function(zmr_add_control_dll target)
  add_library(${target} SHARED)
  target_link_libraries(${target} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,zmr_hosting>"
                                          zmr_resources zmr_platform)
  set_target_properties(${target} PROPERTIES OUTPUT_NAME zemrik_tam_acx PREFIX "" SUFFIX ".dll")
endfunction()

function(zmr_control_dll_fallback)
  if(NOT TARGET zmr_hosting OR NOT EXISTS ${PROJECT_SOURCE_DIR}/hosting/exports.cpp)
    return()
  endif()
  get_property(targets DIRECTORY ${PROJECT_SOURCE_DIR}/hosting PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    get_target_property(name ${t} OUTPUT_NAME)
    if(type STREQUAL "SHARED_LIBRARY" AND (name STREQUAL "zemrik_tam_acx" OR t STREQUAL
                                                                             "zemrik_tam_acx"))
      return()
    endif()
  endforeach()
  zmr_add_control_dll(zmr_control_dll)
endfunction()
