.\adb.exe shell rm -f /userdata/pcmaudio.pcm
.\adb.exe shell sync
.\adb.exe push .\parieddevice.conf /userdata/screencast/
.\adb.exe push .\wpa_supplicant.config /userdata/wifi/
.\adb.exe shell chmod 755 /userdata/screencast/parieddevice.conf
.\adb.exe shell chmod 755 /userdata/wifi/wpa_supplicant.config
.\adb.exe shell sync 
