# Reads every #include "..." of our sources and fails on one against the layer order
#
#   platform <- encoding <- interface <- certificates <- signing, messages <- hosting <- tools
#
# with the tests, benchmarks and fuzz targets above them all; signing and messages do not see each
# other. resources/ holds the resource identifiers, which every layer may include. Above
# platform/ only the seam (platform/*.h) is included, never a target's own folder (tests, tools
# and benchmarks may reach the host stand-ins). Inside the host platform the libraries point one
# way too: base <- pkcs11 <- advapi32 <- crypt32, base <- user32 <- ole, and ole reads the
# registry.
#
#   cmake -DZMR_SOURCE_DIR=<repository> -P cmake/check_layers.cmake
cmake_minimum_required(VERSION 3.25)
set(product platform resources encoding interface certificates signing messages hosting)
set(sees_resources resources)
set(sees_platform platform resources)
set(sees_encoding ${sees_platform} encoding)
set(sees_interface ${sees_encoding} interface)
set(sees_certificates ${sees_interface} certificates)
set(sees_signing ${sees_certificates} signing)
set(sees_messages ${sees_certificates} messages)
set(sees_hosting ${sees_certificates} signing messages hosting)
set(sees_tools ${sees_hosting} tools)
set(sees_tests ${product} tools tests)
set(sees_bench ${product} tests bench)
set(sees_fuzz ${product} tools tests fuzz)
set(target_folders tests tools bench)

set(host_sees_base base)
set(host_sees_pkcs11 base pkcs11)
set(host_sees_advapi32 base pkcs11 advapi32)
set(host_sees_user32 base user32)
set(host_sees_crypt32 base pkcs11 advapi32 crypt32)
set(host_sees_ole base advapi32 user32 ole)

set(layers platform resources encoding interface certificates signing messages hosting tools tests
           bench fuzz)
set(patterns)
foreach(layer ${layers})
  list(APPEND patterns ${ZMR_SOURCE_DIR}/${layer}/*.h ${ZMR_SOURCE_DIR}/${layer}/*.cpp
       ${ZMR_SOURCE_DIR}/${layer}/*.rc)
endforeach()
file(GLOB_RECURSE files RELATIVE ${ZMR_SOURCE_DIR} ${patterns})

set(faults 0)
foreach(file ${files})
  string(REGEX MATCH "^[^/]+" from ${file})
  set(host_from "")
  if(file MATCHES "^platform/host/([^/]+)/")
    set(host_from ${CMAKE_MATCH_1})
  endif()
  file(STRINGS ${ZMR_SOURCE_DIR}/${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+/")
  foreach(line ${includes})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" path "${line}")
    string(REGEX MATCH "^[^/]+" to ${path})
    set(why "")
    if(NOT to IN_LIST sees_${from})
      set(why "${from}/ may not include ${to}/")
    elseif(path MATCHES "^platform/(host|win32)/" AND NOT from STREQUAL "platform"
           AND NOT from IN_LIST target_folders)
      set(why "above the platform only its seam (platform/*.h) is included")
    elseif(file MATCHES "^platform/win32/" AND path MATCHES "^platform/host/")
      set(why "the Windows platform may not include the host stand-ins")
    elseif(file MATCHES "^platform/host/" AND path MATCHES "^platform/win32/")
      set(why "the host stand-ins may not include the Windows platform")
    elseif(host_from AND path MATCHES "^platform/host/([^/]+)/")
      if(NOT CMAKE_MATCH_1 IN_LIST host_sees_${host_from})
        set(why "the host ${host_from} library may not include ${CMAKE_MATCH_1}")
      endif()
    endif()
    if(why)
      message(SEND_ERROR "${file}: #include \"${path}\": ${why}")
      math(EXPR faults "${faults} + 1")
    endif()
  endforeach()
endforeach()

list(LENGTH files count)
if(count EQUAL 0)
  message(FATAL_ERROR "no sources under ${ZMR_SOURCE_DIR}")
endif()
if(faults GREATER 0)
  message(FATAL_ERROR "${faults} includes against the layer order")
endif()
message(STATUS "${count} files follow the layer order")
