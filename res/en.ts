<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>MainWindow</name>
    <message>
        <source>MainWindow</source>
        <translation>Firmware upgrade Tool</translation>
    </message>
    <message>
        <source>Fluxmender</source>
        <translation>Firmware upgrade Tool</translation>
    </message>
    <message>
        <source>请选择固件</source>
        <translation>Please select firmware</translation>
    </message>
    <message>
        <source>start update</source>
        <translation>Start upgrading</translation>
    </message>
    <message>
        <source>str_reset</source>
        <translation>Factory reset</translation>
    </message>
    <message>
        <source>str_getlog</source>
        <translation>Collect log</translation>
    </message>
    <message>
        <source>str_pair_info</source>
        <translation>Pair info</translation>
    </message>
    <message>
        <source>DisConnect Device</source>
        <translation>Disconnect</translation>
    </message>
    <message>
        <source>Device Connect Ver %1</source>
        <translation>Connected(%1%2</translation>
    </message>
    <message>
        <source>dongle is unPlug</source>
        <translation>Please plug in Button!</translation>
    </message>
    <message>
        <source>unselect file</source>
        <translation>Can't upgrade without firmware file！</translation>
    </message>
    <message>
        <source>file is not exist</source>
        <translation>Firmware file does not exist!</translation>
    </message>
    <message>
        <source>Failed to prepare the firmware file!</source>
        <translation>Failed to prepare the firmware file!</translation>
    </message>
    <message>
        <source>The chosen package is not a regular file.</source>
        <translation>The chosen package is not a regular file.</translation>
    </message>
    <message>
        <source>The file is not a firmware package (.7z).</source>
        <translation>The file is not a firmware package (.7z).</translation>
    </message>
    <message>
        <source>The folder %1 cannot be used: %2</source>
        <translation>The folder %1 cannot be used: %2</translation>
    </message>
    <message>
        <source>it is a symbolic link.</source>
        <translation>it is a symbolic link.</translation>
    </message>
    <message>
        <source>it is not a folder.</source>
        <translation>it is not a folder.</translation>
    </message>
    <message>
        <source>it belongs to another user.</source>
        <translation>it belongs to another user.</translation>
    </message>
    <message>
        <source>other users can write to it.</source>
        <translation>other users can write to it.</translation>
    </message>
    <message>
        <source>it could not be created.</source>
        <translation>it could not be created.</translation>
    </message>
    <message>
        <source>The update folder&apos;s lock cannot be taken: %1</source>
        <translation>The update folder&apos;s lock cannot be taken: %1</translation>
    </message>
    <message>
        <source>The update folder is in use by %1.</source>
        <translation>The update folder is in use by %1.</translation>
    </message>
    <message>
        <source>Open</source>
        <translation>Open</translation>
    </message>
    <message>
        <source>Exit</source>
        <translation>Exit</translation>
    </message>
    <message>
        <source>openfile</source>
        <translation>Open file</translation>
    </message>
    <message>
        <source>Log</source>
        <translation>Log</translation>
    </message>
    <message>
        <source>waitting Log</source>
        <translation>Opening log...</translation>
    </message>
    <message>
        <source>open log fail</source>
        <translation>Failed to open log!</translation>
    </message>
    <message>
        <source>str_getting_pari_info</source>
        <translation>Collecting Pair Info</translation>
    </message>
    <message>
        <source>str_get_pair_info_failed</source>
        <translation>Get PairInfo failed</translation>
    </message>
    <message>
        <source>str_reseting_usr_data</source>
        <translation>Reseting Factory</translation>
    </message>
    <message>
        <source>str_reset_userdata_failed</source>
        <translation>Reset userdata failed!</translation>
    </message>
    <message>
        <source>str_reset_userdata_result</source>
        <translation>Reset userdata result: &lt;br&gt;%1</translation>
    </message>
    <message>
        <source>Factory reset failed: %1</source>
        <translation>Factory reset failed: %1</translation>
    </message>
    <message>
        <source>the reset files could not be prepared</source>
        <translation>the reset files could not be prepared</translation>
    </message>
    <message>
        <source>adb is not installed (install the adb package)</source>
        <translation>adb is not installed (install the adb package)</translation>
    </message>
    <message>
        <source>adb could not be started</source>
        <translation>adb could not be started</translation>
    </message>
    <message>
        <source>adb did not finish in time</source>
        <translation>adb did not finish in time</translation>
    </message>
    <message>
        <source>adb reported an error</source>
        <translation>adb reported an error</translation>
    </message>
    <message>
        <source>the dongle does not show the new network settings</source>
        <translation>the dongle does not show the new network settings</translation>
    </message>
    <message>
        <source>the tool was closed during the reset</source>
        <translation>the tool was closed during the reset</translation>
    </message>
    <message>
        <source>adb does not list the chosen dongle</source>
        <translation>adb does not list the chosen dongle</translation>
    </message>
    <message>
        <source>str_getlog_description</source>
        <translation>Collects the dongle's log as log.zip and opens its folder</translation>
    </message>
    <message>
        <source>str_no_firmware_chosen</source>
        <translation>No firmware file chosen</translation>
    </message>
    <message>
        <source>str_firmware_file</source>
        <translation>Firmware file: %1</translation>
    </message>
    <message>
        <source>str_choose_firmware</source>
        <translation>Choose firmware file</translation>
    </message>
    <message>
        <source>str_close</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>str_permission_denied</source>
        <translation>permission denied</translation>
    </message>
    <message>
        <source>str_dongle_not_openable_other</source>
        <translation>A dongle is connected but cannot be opened (%1). Unplug and replug the dongle; if that does not help, see the log.</translation>
    </message>
    <message>
        <source>str_log_saved_at</source>
        <translation>The dongle's log was saved as %1, but no file manager could open its folder.</translation>
    </message>
    <message>
        <source>str_dongle_not_openable</source>
        <translation>A dongle is connected but cannot be opened (%1). Install the udev rule (or reinstall the package), then unplug and replug the dongle.</translation>
    </message>
    <message>
        <source>str_reset_confirm</source>
        <translation>Factory reset erases the dongle's user settings. Continue?</translation>
    </message>
    <message>
        <source>str_upgraded_from_to</source>
        <translation>Upgraded from %1 to %2</translation>
    </message>
    <message>
        <source>str_upgrade_same_version</source>
        <translation>Upgrade accepted, but the dongle still reports %1</translation>
    </message>
    <message>
        <source>Firmware package (*.7z)</source>
        <translation>Firmware package (*.7z)</translation>
    </message>
</context>
<context>
    <name>DongleUpdateDialog</name>
    <message>
        <source>Dialog</source>
        <translation>Firmware upgrade Tool</translation>
    </message>
    <message>
        <source>updating</source>
        <translation>Upgrading…</translation>
    </message>
    <message>
        <source>0%</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>dongle update tip</source>
        <translation>Please do not disconnect button!</translation>
    </message>
    <message>
        <source>str_update_success_tip_Plug</source>
        <translation>Update completed, now restarting…</translation>
    </message>
    <message>
        <source>updateFailure</source>
        <translation>Update failed!</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>tryAgain</source>
        <translation>Reinstall</translation>
    </message>
    <message>
        <source>error code:%1,write data error</source>
        <translation>(Error code:%1,Failed to save file)</translation>
    </message>
    <message>
        <source>error code:%1,read data error</source>
        <translation>(Error code:%1,Failed to read file)</translation>
    </message>
    <message>
        <source>dongle dismiss !</source>
        <translation>(No button detected！)</translation>
    </message>
    <message>
        <source>Preparing the firmware…</source>
        <translation>Preparing the firmware…</translation>
    </message>
</context>
<context>
    <name>TipDialog</name>
    <message>
        <source>Dialog</source>
        <translation>Firmware upgrade Tool</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
</context>
</TS>
