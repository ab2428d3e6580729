# The factory-reset files of the resource tree (included by res/CMakeLists.txt,
# so CMAKE_CURRENT_BINARY_DIR is the resource tree's build folder):
#  - the reset script, as committed (CR LF line ends);
#  - the two default files, generated from the deployment settings;
#  - on Windows only, the adb program found at configure time (worker/) and its
#    two libraries; Linux runs the system adb by its absolute path instead.
# The deployment settings are FLUX_DEPLOYMENT_SETTINGS (root CMakeLists.txt).

flux_add_res(reset-usr-data.bat ${CMAKE_CURRENT_LIST_DIR}/reset-usr-data.bat)

set(_flux_reset_out ${CMAKE_CURRENT_BINARY_DIR}/reset)
add_custom_command(
  OUTPUT ${_flux_reset_out}/parieddevice.conf ${_flux_reset_out}/wpa_supplicant.config
  COMMAND ${CMAKE_COMMAND} -DSETTINGS=${FLUX_DEPLOYMENT_SETTINGS} -DOUT_DIR=${_flux_reset_out}
          -P ${CMAKE_CURRENT_LIST_DIR}/GenerateDefaults.cmake
  DEPENDS ${FLUX_DEPLOYMENT_SETTINGS} ${CMAKE_CURRENT_LIST_DIR}/GenerateDefaults.cmake
  COMMENT "Generating the factory-reset default files from ${FLUX_DEPLOYMENT_SETTINGS}"
  VERBATIM)
flux_add_res(parieddevice.conf ${_flux_reset_out}/parieddevice.conf)
flux_add_res(wpa_supplicant.config ${_flux_reset_out}/wpa_supplicant.config)

if(WIN32 AND FLUX_ADB_PROGRAM)
  # Embed the program itself, not a symlink to it.
  get_filename_component(_flux_adb_real "${FLUX_ADB_PROGRAM}" REALPATH)
  get_filename_component(_flux_adb_dir "${_flux_adb_real}" DIRECTORY)
  flux_add_res(adb.exe ${_flux_adb_real})
  flux_add_res(AdbWinApi.dll ${_flux_adb_dir}/AdbWinApi.dll)
  flux_add_res(AdbWinUsbApi.dll ${_flux_adb_dir}/AdbWinUsbApi.dll)
endif()
