# The factory reset writes the deployment settings (network names, pairing
# password, Wi-Fi passphrase) into every dongle it resets. The repository's
# example file holds placeholders: a build made from it must never reach a
# customer by accident. Configure says so loudly, and installing or packaging
# refuses unless the build asks for the example settings
# (-DFLUX_EXAMPLE_DEPLOYMENT=ON, as CI does) or the installing environment does
# (FLUX_EXAMPLE_DEPLOYMENT=1, for a scratch install such as the install test's).
# Both options are declared at the top of the root CMakeLists.txt.

set(_flux_example_settings ${PROJECT_SOURCE_DIR}/res/reset/deployment.example.ini)
file(SHA256 ${_flux_example_settings} _flux_example_digest)
file(SHA256 ${FLUX_DEPLOYMENT_SETTINGS} _flux_settings_digest)
if(_flux_settings_digest STREQUAL _flux_example_digest)
  set(FLUX_USES_EXAMPLE_DEPLOYMENT ON)
  message(WARNING
    "*** The factory reset uses the EXAMPLE deployment settings (${FLUX_DEPLOYMENT_SETTINGS}): every "
    "dongle it resets gets their placeholder network name, pairing password and passphrase. Give "
    "your own with -DFLUX_DEPLOYMENT_SETTINGS=/path/to/deployment.ini. 'make install' and "
    "'make package' refuse this build unless -DFLUX_EXAMPLE_DEPLOYMENT=ON. ***")
else()
  set(FLUX_USES_EXAMPLE_DEPLOYMENT OFF)
endif()

if(FLUX_USES_EXAMPLE_DEPLOYMENT AND NOT FLUX_EXAMPLE_DEPLOYMENT)
  # Runs before every other install rule, so nothing is installed half way.
  install(CODE [[
    if(NOT "$ENV{FLUX_EXAMPLE_DEPLOYMENT}" STREQUAL "1")
      message(FATAL_ERROR "This build carries the example deployment settings (placeholder network "
        "name, pairing password and passphrase) and is not for deployment. Configure with "
        "-DFLUX_DEPLOYMENT_SETTINGS=/path/to/deployment.ini, or with -DFLUX_EXAMPLE_DEPLOYMENT=ON "
        "to install it anyway.")
    endif()
  ]])
endif()
