# Writes the demo's stand-in firmware package: a real 7z archive (the tool
# refuses anything without the 7z signature) holding a text file. Only the
# dongle unpacks a package, so its content does not matter.
# Usage: cmake -DOUT=<file> -P MakeSamplePackage.cmake
get_filename_component(_dir "${OUT}" DIRECTORY)
set(_image "${_dir}/sample-firmware-image.txt")
get_filename_component(_name "${_image}" NAME)
string(REPEAT "Fluxmender demo firmware image (simulated dongle only, not a real firmware).\n" 4000 body)
file(WRITE "${_image}" "${body}")
execute_process(COMMAND "${CMAKE_COMMAND}" -E tar cf "${OUT}" --format=7zip "${_name}" WORKING_DIRECTORY "${_dir}"
                RESULT_VARIABLE _result)
if(NOT _result EQUAL 0)
  message(FATAL_ERROR "could not make the sample package ${OUT}")
endif()
