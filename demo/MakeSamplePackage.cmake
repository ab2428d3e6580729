# Writes the demo's stand-in firmware package. The tool sends a package as it
# is and only the dongle unpacks it, so any bytes under a ".7z" name will do.
# Usage: cmake -DOUT=<file> -P MakeSamplePackage.cmake
string(REPEAT "Fluxmender demo firmware image (simulated dongle only, not a real archive).\n" 4000 body)
file(WRITE "${OUT}" "${body}")
