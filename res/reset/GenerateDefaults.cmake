# Writes parieddevice.conf and wpa_supplicant.config from a deployment settings
# file. Run at build time: cmake -DSETTINGS=<ini> -DOUT_DIR=<folder> -P GenerateDefaults.cmake
#
# The values are checked against the shapes the dongle's firmware expects, so a
# mistyped settings file fails the build instead of shipping a broken reset.

if(NOT SETTINGS OR NOT OUT_DIR)
  message(FATAL_ERROR "GenerateDefaults.cmake needs -DSETTINGS=<ini> and -DOUT_DIR=<folder>")
endif()
if(NOT EXISTS "${SETTINGS}")
  message(FATAL_ERROR "Deployment settings file not found: ${SETTINGS}")
endif()

# A minimal INI reader: [section] headers, key=value lines, ';' or '#' comments.
file(STRINGS "${SETTINGS}" _lines)
set(_section "")
foreach(_line IN LISTS _lines)
  string(STRIP "${_line}" _line)
  if(_line STREQUAL "" OR _line MATCHES "^[;#]")
    continue()
  endif()
  if(_line MATCHES "^\\[([A-Za-z0-9_]+)\\]$")
    set(_section "${CMAKE_MATCH_1}")
  elseif(_line MATCHES "^([A-Za-z0-9_]+)[ \t]*=[ \t]*(.*)$")
    set("_value_${_section}_${CMAKE_MATCH_1}" "${CMAKE_MATCH_2}")
  else()
    message(FATAL_ERROR "${SETTINGS}: cannot read the line '${_line}'")
  endif()
endforeach()

function(_flux_setting var section key pattern what)
  set(_v "${_value_${section}_${key}}")
  if(NOT DEFINED "_value_${section}_${key}")
    message(FATAL_ERROR "${SETTINGS}: [${section}] ${key} is missing")
  endif()
  if(NOT _v MATCHES "${pattern}")
    message(FATAL_ERROR "${SETTINGS}: [${section}] ${key} must be ${what}")
  endif()
  set(${var} "${_v}" PARENT_SCOPE)
endfunction()

_flux_setting(pair_ssid pairing ssid "^[A-Za-z]$" "one letter")
_flux_setting(pair_password pairing password "^[0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9]$" "eight decimal digits")
_flux_setting(wifi_ssid wifi ssid "^[A-Za-z0-9-][A-Za-z0-9-][A-Za-z0-9-][A-Za-z0-9-][A-Za-z0-9-][A-Za-z0-9-][A-Za-z0-9-][A-Za-z0-9-][A-Za-z0-9-][A-Za-z0-9-][A-Za-z0-9-][A-Za-z0-9-]$"
  "twelve letters, digits or hyphens")
_flux_setting(wifi_psk wifi passphrase "^[0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9]$" "ten decimal digits")

# One member per line, tab-indented, a colon and a tab before each value, no
# line end after the closing brace: the layout the dongle ships with.
set(_tab "\t")
set(_conf "{\n")
string(APPEND _conf "${_tab}\"ssid\":${_tab}\"${pair_ssid}\",\n")
string(APPEND _conf "${_tab}\"password\":${_tab}\"${pair_password}\",\n")
string(APPEND _conf "${_tab}\"countryCode\":${_tab}\"CN\",\n")
string(APPEND _conf "${_tab}\"ap_macAddress\":${_tab}\"00:00:00:00:00:00\",\n")
string(APPEND _conf "${_tab}\"dev_ipAddr\":${_tab}\"10.0.0.1\",\n")
string(APPEND _conf "${_tab}\"judge_ifp\":${_tab}true\n")
string(APPEND _conf "}")

set(_wpa "ctrl_interface=/var/run/wpa_supplicant\n")
string(APPEND _wpa "ap_scan=1\n")
string(APPEND _wpa "network={\n")
string(APPEND _wpa "proto=WPA WPA2\n")
string(APPEND _wpa "key_mgmt=WPA-EAP WPA-PSK\n")
string(APPEND _wpa "pairwise=CCMP TKIP\n")
string(APPEND _wpa "scan_ssid=1\n")
string(APPEND _wpa "ssid=\"${wifi_ssid}\"\n")
string(APPEND _wpa "psk=\"${wifi_psk}\"\n")
string(APPEND _wpa "}")

file(MAKE_DIRECTORY "${OUT_DIR}")
file(WRITE "${OUT_DIR}/parieddevice.conf" "${_conf}")
file(WRITE "${OUT_DIR}/wpa_supplicant.config" "${_wpa}")
