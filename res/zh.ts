<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>MainWindow</name>
    <message>
        <source>MainWindow</source>
        <translation>固件升级工具</translation>
    </message>
    <message>
        <source>Fluxmender</source>
        <translation>固件升级工具</translation>
    </message>
    <message>
        <source>请选择固件</source>
        <translation>请选择固件</translation>
    </message>
    <message>
        <source>start update</source>
        <translation>开始升级</translation>
    </message>
    <message>
        <source>str_reset</source>
        <translation>工厂重置</translation>
    </message>
    <message>
        <source>str_getlog</source>
        <translation>获取日志</translation>
    </message>
    <message>
        <source>str_pair_info</source>
        <translation>配对信息</translation>
    </message>
    <message>
        <source>DisConnect Device</source>
        <translation>未连接设备</translation>
    </message>
    <message>
        <source>Device Connect Ver %1</source>
        <translation>已连接设备(%1%2</translation>
    </message>
    <message>
        <source>dongle is unPlug</source>
        <translation>请先插入dongle！</translation>
    </message>
    <message>
        <source>unselect file</source>
        <translation>未选择固件，无法升级！</translation>
    </message>
    <message>
        <source>file is not exist</source>
        <translation>固件文件不存在！</translation>
    </message>
    <message>
        <source>Failed to prepare the firmware file!</source>
        <translation>准备固件文件失败！</translation>
    </message>
    <message>
        <source>The chosen package is not a regular file.</source>
        <translation>所选固件包不是普通文件。</translation>
    </message>
    <message>
        <source>The file is not a firmware package (.7z).</source>
        <translation>该文件不是固件包（.7z）。</translation>
    </message>
    <message>
        <source>The folder %1 cannot be used: %2</source>
        <translation>无法使用文件夹 %1：%2</translation>
    </message>
    <message>
        <source>it is a symbolic link.</source>
        <translation>它是一个符号链接。</translation>
    </message>
    <message>
        <source>it is not a folder.</source>
        <translation>它不是文件夹。</translation>
    </message>
    <message>
        <source>it belongs to another user.</source>
        <translation>它属于其他用户。</translation>
    </message>
    <message>
        <source>other users can write to it.</source>
        <translation>其他用户可以写入它。</translation>
    </message>
    <message>
        <source>it could not be created.</source>
        <translation>无法创建它。</translation>
    </message>
    <message>
        <source>The update folder&apos;s lock cannot be taken: %1</source>
        <translation>无法锁定更新文件夹：%1</translation>
    </message>
    <message>
        <source>The update folder is in use by %1.</source>
        <translation>更新文件夹正被 %1 使用。</translation>
    </message>
    <message>
        <source>Open</source>
        <translation>恢复窗口</translation>
    </message>
    <message>
        <source>Exit</source>
        <translation>退出</translation>
    </message>
    <message>
        <source>openfile</source>
        <translation>打开文件</translation>
    </message>
    <message>
        <source>Log</source>
        <translation>日志</translation>
    </message>
    <message>
        <source>waitting Log</source>
        <translation>正在打开日志...</translation>
    </message>
    <message>
        <source>open log fail</source>
        <translation>打开日志失败</translation>
    </message>
    <message>
        <source>str_getting_pari_info</source>
        <translation>正在获取配对信息</translation>
    </message>
    <message>
        <source>str_get_pair_info_failed</source>
        <translation>获取配对信息失败！</translation>
    </message>
    <message>
        <source>str_reseting_usr_data</source>
        <translation>正在恢复出厂设置</translation>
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
        <translation>恢复出厂设置失败：%1</translation>
    </message>
    <message>
        <source>the reset files could not be prepared</source>
        <translation>无法准备恢复出厂设置所需的文件</translation>
    </message>
    <message>
        <source>adb is not installed (install the adb package)</source>
        <translation>未安装 adb（请安装 adb 软件包）</translation>
    </message>
    <message>
        <source>adb could not be started</source>
        <translation>无法启动 adb</translation>
    </message>
    <message>
        <source>adb did not finish in time</source>
        <translation>adb 未在限定时间内完成</translation>
    </message>
    <message>
        <source>adb reported an error</source>
        <translation>adb 报告了错误</translation>
    </message>
    <message>
        <source>the dongle does not show the new network settings</source>
        <translation>设备未显示新的网络设置</translation>
    </message>
    <message>
        <source>the tool was closed during the reset</source>
        <translation>恢复出厂设置期间工具已关闭</translation>
    </message>
    <message>
        <source>str_getlog_description</source>
        <translation>获取传屏器日志（log.zip）并打开其所在的文件夹</translation>
    </message>
    <message>
        <source>str_no_firmware_chosen</source>
        <translation>未选择固件文件</translation>
    </message>
    <message>
        <source>str_firmware_file</source>
        <translation>固件文件：%1</translation>
    </message>
    <message>
        <source>str_choose_firmware</source>
        <translation>选择固件文件</translation>
    </message>
    <message>
        <source>str_close</source>
        <translation>关闭</translation>
    </message>
    <message>
        <source>str_permission_denied</source>
        <translation>权限不足</translation>
    </message>
    <message>
        <source>str_dongle_not_openable_other</source>
        <translation>已连接传屏器，但无法打开（%1）。请拔下并重新插入传屏器；如仍无法打开，请查看日志。</translation>
    </message>
    <message>
        <source>str_log_saved_at</source>
        <translation>传屏器日志已保存为 %1，但没有文件管理器能打开其所在的文件夹。</translation>
    </message>
    <message>
        <source>str_dongle_not_openable</source>
        <translation>已连接传屏器，但无法打开（%1）。请安装 udev 规则（或重新安装软件包），然后拔下并重新插入传屏器。</translation>
    </message>
    <message>
        <source>str_reset_confirm</source>
        <translation>工&#x2060;厂重&#x2060;置将清&#x2060;除传&#x2060;屏&#x2060;器的用&#x2060;户设&#x2060;置，是&#x2060;否继&#x2060;续？</translation>
    </message>
    <message>
        <source>str_upgraded_from_to</source>
        <translation>已从 %1 升级到 %2</translation>
    </message>
    <message>
        <source>str_upgrade_same_version</source>
        <translation>升级已完成，但传屏器仍报告版本 %1</translation>
    </message>
    <message>
        <source>Firmware package (*.7z)</source>
        <translation>固件包 (*.7z)</translation>
    </message>
</context>
<context>
    <name>DongleUpdateDialog</name>
    <message>
        <source>Dialog</source>
        <translation>固件升级工具</translation>
    </message>
    <message>
        <source>updating</source>
        <translation>升级中…</translation>
    </message>
    <message>
        <source>0%</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>dongle update tip</source>
        <translation>警告：升级过程中，请勿将传屏器拔出！</translation>
    </message>
    <message>
        <source>str_update_success_tip_Plug</source>
        <translation>升级完成，正在重启…</translation>
    </message>
    <message>
        <source>updateFailure</source>
        <translation>升级失败！</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>tryAgain</source>
        <translation>再试一次</translation>
    </message>
    <message>
        <source>error code:%1,write data error</source>
        <translation>（错误码:%1，写入数据失败）</translation>
    </message>
    <message>
        <source>error code:%1,read data error</source>
        <translation>（错误码:%1，读取数据失败）</translation>
    </message>
    <message>
        <source>dongle dismiss !</source>
        <translation>（未检测到传屏器！）</translation>
    </message>
    <message>
        <source>Preparing the firmware…</source>
        <translation>正在准备固件…</translation>
    </message>
</context>
<context>
    <name>TipDialog</name>
    <message>
        <source>Dialog</source>
        <translation>固件升级工具</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>确定</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
</context>
</TS>
