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
        <source>adb does not list the chosen dongle</source>
        <translation>adb 未列出所选的传屏器</translation>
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
<context>
    <name>CommandLine</name>
    <message>
        <source>The dongle is in use by %1; waiting up to %2 for it.</source>
        <translation>传屏器正被 %1 使用；最多等待 %2。</translation>
    </message>
    <message>
        <source>Waiting up to %1 s for a dongle…</source>
        <translation>正在等待传屏器，最多 %1 秒…</translation>
    </message>
    <message>
        <source>1 second</source>
        <translation>1 秒</translation>
    </message>
    <message>
        <source>%1 seconds</source>
        <translation>%1 秒</translation>
    </message>
    <message>
        <source>unknown</source>
        <translation>未知</translation>
    </message>
    <message>
        <source>list the attached dongles: path, ids, versions, serial, MAC</source>
        <translation>列出已连接的传屏器：路径、ID、版本、序列号、MAC</translation>
    </message>
    <message>
        <source>print firmware version, MCU version, serial number and MAC</source>
        <translation>显示固件版本、MCU 版本、序列号和 MAC</translation>
    </message>
    <message>
        <source>send a firmware package, then wait for the dongle to come back; --all: every dongle, --watch: each one plugged in</source>
        <translation>发送固件包并等待传屏器重新连接；--all：全部，--watch：逐个插入的</translation>
    </message>
    <message>
        <source>fetch the dongle's log (default: log/log.zip in the data folder)</source>
        <translation>获取传屏器的日志（默认：数据文件夹中的 log/log.zip）</translation>
    </message>
    <message>
        <source>print the dongle's pairing settings</source>
        <translation>显示传屏器的配对设置</translation>
    </message>
    <message>
        <source>reset the dongle's user data through adb, after asking</source>
        <translation>询问后通过 adb 重置传屏器的用户数据</translation>
    </message>
    <message>
        <source>The option %1 needs a number of seconds.</source>
        <translation>选项 %1 需要一个秒数。</translation>
    </message>
    <message>
        <source>The option --output needs a file name.</source>
        <translation>选项 --output 需要一个文件名。</translation>
    </message>
    <message>
        <source>The option --device needs the path of a dongle, as list prints it.</source>
        <translation>选项 --device 需要传屏器的路径（即 list 显示的路径）。</translation>
    </message>
    <message>
        <source>The option --serial needs a serial number.</source>
        <translation>选项 --serial 需要一个序列号。</translation>
    </message>
    <message>
        <source>The option --progress needs a format (json).</source>
        <translation>选项 --progress 需要一种格式（json）。</translation>
    </message>
    <message>
        <source>The option --record needs a file name.</source>
        <translation>选项 --record 需要一个文件名。</translation>
    </message>
    <message>
        <source>The option --expect-version needs a firmware version.</source>
        <translation>选项 --expect-version 需要一个固件版本。</translation>
    </message>
    <message>
        <source>The option --report needs a file name.</source>
        <translation>选项 --report 需要一个文件名。</translation>
    </message>
    <message>
        <source>The option --per-bus needs a number of transfers.</source>
        <translation>选项 --per-bus 需要一个传输数量。</translation>
    </message>
    <message>
        <source>The option %1 needs a value.</source>
        <translation>选项 %1 需要一个值。</translation>
    </message>
    <message>
        <source>The value '%1' of --%2 is not a number of seconds from 0 to %3.</source>
        <translation>--%2 的值“%1”不是 0 到 %3 之间的秒数。</translation>
    </message>
    <message>
        <source>%1 and %2</source>
        <translation>%1 和 %2</translation>
    </message>
    <message>
        <source>Unknown option '%1'; try 'fluxmender-cli --help'.</source>
        <translation>未知选项“%1”；请尝试“fluxmender-cli --help”。</translation>
    </message>
    <message>
        <source>%1 Try 'fluxmender-cli --help'.</source>
        <translation>%1 请尝试“fluxmender-cli --help”。</translation>
    </message>
    <message>
        <source>The value '%1' of --progress is not a known format; the format is json.</source>
        <translation>--progress 的值“%1”不是已知格式；格式为 json。</translation>
    </message>
    <message>
        <source>The value '%1' of --per-bus is not a number of transfers from 1 to %2.</source>
        <translation>--per-bus 的值“%1”不是 1 到 %2 之间的传输数量。</translation>
    </message>
    <message>
        <source>The option --record-secrets belongs to --record FILE.</source>
        <translation>选项 --record-secrets 须与 --record FILE 一起使用。</translation>
    </message>
    <message>
        <source>No command given; try 'fluxmender-cli --help'.</source>
        <translation>未给出命令；请尝试“fluxmender-cli --help”。</translation>
    </message>
    <message>
        <source>Unknown command '%1'; the commands are %2.</source>
        <translation>未知命令“%1”；可用命令为 %2。</translation>
    </message>
    <message>
        <source>The upgrade command needs the path of a .7z package.</source>
        <translation>upgrade 命令需要一个 .7z 固件包的路径。</translation>
    </message>
    <message>
        <source>The command '%1' takes no argument '%2'.</source>
        <translation>命令“%1”不接受参数“%2”。</translation>
    </message>
    <message>
        <source>The option --output belongs to get-log only.</source>
        <translation>选项 --output 仅用于 get-log。</translation>
    </message>
    <message>
        <source>The option --all belongs to upgrade only.</source>
        <translation>选项 --all 仅用于 upgrade。</translation>
    </message>
    <message>
        <source>The option --yes belongs to reset only.</source>
        <translation>选项 --yes 仅用于 reset。</translation>
    </message>
    <message>
        <source>The option --watch belongs to upgrade only.</source>
        <translation>选项 --watch 仅用于 upgrade。</translation>
    </message>
    <message>
        <source>Choose --all (the dongles attached now) or --watch (each dongle as it is plugged in), not both.</source>
        <translation>请选择 --all（当前已连接的传屏器）或 --watch（每个插入的传屏器），不要同时使用两者。</translation>
    </message>
    <message>
        <source>The option --report belongs to upgrade --all or --watch.</source>
        <translation>选项 --report 仅用于 upgrade --all 或 --watch。</translation>
    </message>
    <message>
        <source>The option --per-bus belongs to upgrade --all or --watch.</source>
        <translation>选项 --per-bus 仅用于 upgrade --all 或 --watch。</translation>
    </message>
    <message>
        <source>The option --record records one dongle; it does not go with --watch.</source>
        <translation>选项 --record 只记录一个传屏器，不能与 --watch 一起使用。</translation>
    </message>
    <message>
        <source>The option --watch upgrades every dongle plugged in; it does not go with --device or --serial.</source>
        <translation>选项 --watch 升级每个插入的传屏器，不能与 --device 或 --serial 一起使用。</translation>
    </message>
    <message>
        <source>The option --record records one dongle; it does not go with --all.</source>
        <translation>选项 --record 只记录一个传屏器，不能与 --all 一起使用。</translation>
    </message>
    <message>
        <source>The option --all upgrades every dongle; it does not go with --device or --serial.</source>
        <translation>选项 --all 升级所有传屏器，不能与 --device 或 --serial 一起使用。</translation>
    </message>
    <message>
        <source>The command '%1' does not act on one dongle; --device and --serial do not apply.</source>
        <translation>命令“%1”不针对单个传屏器，--device 和 --serial 不适用。</translation>
    </message>
    <message>
        <source>Choose a dongle with --device or with --serial, not both.</source>
        <translation>请用 --device 或 --serial 选择传屏器，不要同时使用两者。</translation>
    </message>
    <message>
        <source>Usage: fluxmender-cli [OPTIONS] COMMAND [ARGUMENT]

Services the screen-casting dongle without the window.

Commands:
%1
Options:
  --device PATH         act on the dongle at this path (as list prints it)
  --serial SN           act on the dongle with this USB or dongle serial number
  --wait SECONDS        how long to wait for the dongle to appear or, when
                        another program talks to it, to come free (default 10)
  --restart-wait SECONDS
                        after an accepted upgrade, how long to wait for the
                        dongle to restart and come back (default 120)
  --expect-version VERSION
                        upgrade: fail unless the dongle comes back running
                        this firmware version
  --output FILE, -o     where get-log saves the log
  --all                 upgrade: every attached dongle, in parallel
  --yes                 reset: erase without asking (required without a terminal)
  --watch               upgrade: keep running and upgrade each dongle as it is
                        plugged in; Ctrl-C finishes the transfers and stops
  --report FILE         with --all or --watch: append one JSON line per dongle
  --per-bus N           with --all or --watch: at most N transfers at once on one
                        USB bus (default %2, what a high-speed bus carries)
  --json                print one JSON object on standard output
  --progress json       one JSON line per progress step on standard error
  -q, --quiet           print nothing but errors
  --record FILE         write every report exchanged with the dongle to FILE
                        (docs/RECORDING.md); pairing secrets are masked
  --record-secrets      keep the pairing secrets in the recording
  --help, --version

Exit codes: 0 success, 1 the operation failed, 2 bad usage or several dongles
and none chosen, 3 no dongle within the wait, 4 a dongle is attached but cannot be
used (no permission, held by another process), 5 the dongle accepted the package
but did not come back confirmed within the restart wait (gone, mute, or another
dongle in its place).
</source>
        <translation>用法：fluxmender-cli [选项] 命令 [参数]

无需窗口即可维护传屏器。

命令：
%1
选项：
  --device PATH         操作此路径上的传屏器（即 list 显示的路径）
  --serial SN           操作具有此 USB 序列号或传屏器序列号的传屏器
  --wait SECONDS        等待传屏器出现的时长；另一程序正在与它通信时，
                        等待它空闲的时长（默认 10）
  --restart-wait SECONDS
                        升级被接受后，等待传屏器重启并重新连接的时长
                        （默认 120）
  --expect-version VERSION
                        upgrade：除非传屏器重新连接后运行此固件版本，否则失败
  --output FILE, -o     get-log 保存日志的位置
  --all                 upgrade：并行升级所有已连接的传屏器
  --yes                 reset：不询问直接清除（没有终端时必须使用）
  --watch               upgrade：持续运行，逐个升级插入的传屏器；
                        Ctrl-C 等待传输完成后停止
  --report FILE         与 --all 或 --watch 一起使用：每个传屏器追加一行 JSON
  --per-bus N           与 --all 或 --watch 一起使用：每条 USB 总线上最多
                        同时 N 个传输（默认 %2，即高速总线的承载量）
  --json                在标准输出上输出一个 JSON 对象
  --progress json       在标准错误上每个进度步骤输出一行 JSON
  -q, --quiet           只输出错误
  --record FILE         将与传屏器交换的每个报告写入 FILE
                        （docs/RECORDING.md）；配对密钥会被隐去
  --record-secrets      在记录中保留配对密钥
  --help, --version

退出码：0 成功，1 操作失败，2 用法错误或连接了多个传屏器但未选择，
3 等待时间内没有传屏器，4 已连接传屏器但无法使用（没有权限、被其他进程占用），
5 传屏器已接受固件包，但在重启等待时间内未确认重新连接（已消失、无应答，
或换成了另一个传屏器）。
</translation>
    </message>
    <message>
        <source>permission denied</source>
        <translation>权限不足</translation>
    </message>
    <message>
        <source>in use by another program</source>
        <translation>正被其他程序使用</translation>
    </message>
    <message>
        <source>not attached</source>
        <translation>未连接</translation>
    </message>
    <message>
        <source>in use by %1</source>
        <translation>正被 %1 使用</translation>
    </message>
    <message>
        <source> Install the udev rule of the package (or reinstall the package), then unplug and replug the dongle; a remote session has no access to local devices.</source>
        <translation>请安装软件包中的 udev 规则（或重新安装软件包），然后拔下并重新插入传屏器；远程会话无法访问本机设备。</translation>
    </message>
    <message>
        <source> Unplug and replug the dongle; if that does not help, check that no other program holds it.</source>
        <translation>请拔下并重新插入传屏器；如仍无法打开，请确认没有其他程序占用它。</translation>
    </message>
    <message>
        <source>A dongle is connected at %1 but cannot be opened (%2).%3</source>
        <translation>已在 %1 连接传屏器，但无法打开（%2）。%3</translation>
    </message>
    <message>
        <source>%1 dongles are attached (%2); choose one with --device PATH or --serial SN.</source>
        <translation>已连接 %1 个传屏器（%2）；请用 --device PATH 或 --serial SN 选择其中一个。</translation>
    </message>
    <message>
        <source>The dongle at %1 is in use by %2 and did not come free within %3.</source>
        <translation>%1 处的传屏器正被 %2 使用，%3内未被释放。</translation>
    </message>
    <message>
        <source>%1 is in use by %2</source>
        <translation>%1 正被 %2 使用</translation>
    </message>
    <message>
        <source>%1 cannot be opened (%2)</source>
        <translation>%1 无法打开（%2）</translation>
    </message>
    <message>
        <source>No dongle with serial number %1 was found within %2, and not every dongle could be asked: %3.</source>
        <translation>%2内未找到序列号为 %1 的传屏器，且并非每个传屏器都能被询问：%3。</translation>
    </message>
    <message>
        <source>No dongle at %1 was found within %2.</source>
        <translation>%2内未在 %1 找到传屏器。</translation>
    </message>
    <message>
        <source>No dongle with serial number %1 was found within %2.</source>
        <translation>%2内未找到序列号为 %1 的传屏器。</translation>
    </message>
    <message>
        <source>No dongle was found within %1.</source>
        <translation>%1内未找到传屏器。</translation>
    </message>
    <message>
        <source>queued</source>
        <translation>排队中</translation>
    </message>
    <message>
        <source>waiting for room on bus %1 (%2 transfer(s) on it)</source>
        <translation>等待总线 %1 空出（其上有 %2 个传输）</translation>
    </message>
    <message>
        <source>waiting for the dongle</source>
        <translation>正在等待传屏器</translation>
    </message>
    <message>
        <source>sending</source>
        <translation>正在发送</translation>
    </message>
    <message>
        <source>accepted, waiting for the restart</source>
        <translation>已接受，正在等待重启</translation>
    </message>
    <message>
        <source>restarting</source>
        <translation>正在重启</translation>
    </message>
    <message>
        <source>back, runs firmware %1</source>
        <translation>已重新连接，运行固件 %1</translation>
    </message>
    <message>
        <source>upgraded, runs firmware %1</source>
        <translation>已升级，运行固件 %1</translation>
    </message>
    <message>
        <source>failed: %1</source>
        <translation>失败：%1</translation>
    </message>
    <message>
        <source>skipped: %1</source>
        <translation>已跳过：%1</translation>
    </message>
    <message>
        <source>not started: %1</source>
        <translation>未开始：%1</translation>
    </message>
    <message>
        <source>The run was stopped before its bus had room for it.</source>
        <translation>在其总线空出之前运行已停止。</translation>
    </message>
    <message>
        <source>SN %1  </source>
        <translation>序列号 %1  </translation>
    </message>
    <message>
        <source>it ended with exit code %1</source>
        <translation>它以退出码 %1 结束</translation>
    </message>
    <message>
        <source>the child process ended without a result</source>
        <translation>子进程结束时没有结果</translation>
    </message>
    <message>
        <source>the child process was ended by a signal</source>
        <translation>子进程被信号终止</translation>
    </message>
    <message>
        <source>the child process could not be started</source>
        <translation>无法启动子进程</translation>
    </message>
    <message>
        <source>The report '%1' cannot be written: %2.</source>
        <translation>无法写入报告“%1”：%2。</translation>
    </message>
    <message>
        <source>The report '%1' is not a regular file.</source>
        <translation>报告“%1”不是普通文件。</translation>
    </message>
    <message>
        <source>The report '%1' belongs to another user; it is not written into.</source>
        <translation>报告“%1”属于其他用户，不会写入。</translation>
    </message>
    <message>
        <source>The report '%1' has other names too (a hard link); it is not written into.</source>
        <translation>报告“%1”还有其他名称（硬链接），不会写入。</translation>
    </message>
    <message>
        <source>A line of the report '%1' could not be written: %2.</source>
        <translation>无法向报告“%1”写入一行：%2。</translation>
    </message>
    <message>
        <source>The output '%1' is a folder, not a file.</source>
        <translation>输出“%1”是文件夹，不是文件。</translation>
    </message>
    <message>
        <source>The folder of the output '%1' does not exist.</source>
        <translation>输出“%1”所在的文件夹不存在。</translation>
    </message>
    <message>
        <source>The output '%1' is not a regular file.</source>
        <translation>输出“%1”不是普通文件。</translation>
    </message>
    <message>
        <source>No scratch folder could be made for the log.</source>
        <translation>无法为日志创建临时文件夹。</translation>
    </message>
    <message>
        <source>The log could not be saved as '%1'.</source>
        <translation>无法将日志保存为“%1”。</translation>
    </message>
    <message>
        <source>Saved the dongle's log to %1 (%2 bytes).</source>
        <translation>已将传屏器的日志保存到 %1（%2 字节）。</translation>
    </message>
    <message>
        <source>The dongle was found but did not report its identity.</source>
        <translation>已找到传屏器，但它未报告自身信息。</translation>
    </message>
    <message>
        <source>The dongle stopped answering during its identity query: no answer for %1 (it may have left).</source>
        <translation>传屏器在信息查询期间停止应答：%1 无应答（它可能已离开）。</translation>
    </message>
    <message>
        <source>Firmware version: %1</source>
        <translation>固件版本：%1</translation>
    </message>
    <message>
        <source>MCU version:      %1</source>
        <translation>MCU 版本：%1</translation>
    </message>
    <message>
        <source>Serial number:    %1</source>
        <translation>序列号：  %1</translation>
    </message>
    <message>
        <source>MAC address:      %1</source>
        <translation>MAC 地址：%1</translation>
    </message>
    <message>
        <source>No dongle interface found.</source>
        <translation>未找到传屏器接口。</translation>
    </message>
    <message>
        <source>firmware %1  MCU %2  SN %3  MAC %4</source>
        <translation>固件 %1  MCU %2  序列号 %3  MAC %4</translation>
    </message>
    <message>
        <source>  (no answer for %1; it may have left)</source>
        <translation>  （%1 无应答；它可能已离开）</translation>
    </message>
    <message>
        <source>cannot be opened: %1</source>
        <translation>无法打开：%1</translation>
    </message>
    <message>
        <source>cannot be opened: %1 (%2)</source>
        <translation>无法打开：%1（%2）</translation>
    </message>
    <message>
        <source>The dongle was disconnected before it answered.</source>
        <translation>传屏器在应答前已断开。</translation>
    </message>
    <message>
        <source>The dongle returned no pairing information.</source>
        <translation>传屏器未返回配对信息。</translation>
    </message>
    <message>
        <source>The factory reset erases the dongle's user settings; without a terminal to ask on, confirm it with --yes.</source>
        <translation>工厂重置将清除传屏器的用户设置；没有可供询问的终端时，请用 --yes 确认。</translation>
    </message>
    <message>
        <source>The USB port of the dongle at %1 cannot be told, so adb cannot be pointed at it alone; unplug the other dongles and run the reset again.</source>
        <translation>无法确定 %1 处传屏器的 USB 端口，adb 无法只针对它操作；请拔下其他传屏器后重新执行重置。</translation>
    </message>
    <message>
        <source>the dongle adb sees</source>
        <translation>adb 看到的传屏器</translation>
    </message>
    <message>
        <source>the dongle at %1</source>
        <translation>%1 处的传屏器</translation>
    </message>
    <message>
        <source>the dongle at %1, USB port %2</source>
        <translation>%1 处的传屏器（USB 端口 %2）</translation>
    </message>
    <message>
        <source>Factory reset erases the user settings of %1. Continue? [y/N] </source>
        <translation>工厂重置将清除%1的用户设置，是否继续？[y/N] </translation>
    </message>
    <message>
        <source>The factory reset was not started; nothing was erased.</source>
        <translation>未开始工厂重置，未清除任何内容。</translation>
    </message>
    <message>
        <source>The factory reset failed: %1</source>
        <translation>恢复出厂设置失败：%1</translation>
    </message>
    <message>
        <source>The package '%1' does not exist.</source>
        <translation>固件包“%1”不存在。</translation>
    </message>
    <message>
        <source>Upgrading %1 dongle(s) with %2.</source>
        <translation>正在用 %2 升级 %1 个传屏器。</translation>
    </message>
    <message>
        <source>The upgrade failed on %1 of %2 dongles: %3.</source>
        <translation>%2 个传屏器中有 %1 个升级失败：%3。</translation>
    </message>
    <message>
        <source>'%1' is not a firmware package (.7z).</source>
        <translation>“%1”不是固件包（.7z）。</translation>
    </message>
    <message>
        <source>Sending %1 to the dongle (firmware %2).</source>
        <translation>正在将 %1 发送到传屏器（固件 %2）。</translation>
    </message>
    <message>
        <source>The dongle accepted the package; waiting for it to restart.</source>
        <translation>传屏器已接受固件包，正在等待其重启。</translation>
    </message>
    <message>
        <source>The dongle restarted; waiting for it to come back.</source>
        <translation>传屏器已重启，正在等待其重新连接。</translation>
    </message>
    <message>
        <source>The dongle restarted but did not come back within %1.</source>
        <translation>传屏器已重启，但 %1内未重新连接。</translation>
    </message>
    <message>
        <source>The dongle accepted the package but did not restart within %1.</source>
        <translation>传屏器已接受固件包，但 %1内未重启。</translation>
    </message>
    <message>
        <source>The dongle accepted the package, but another dongle (serial number %1, not %2) came back in its place.</source>
        <translation>传屏器已接受固件包，但重新连接的是另一个传屏器（序列号 %1，而不是 %2）。</translation>
    </message>
    <message>
        <source>The dongle is back and runs firmware %1.</source>
        <translation>传屏器已重新连接，正在运行固件 %1。</translation>
    </message>
    <message>
        <source>The dongle is back and still runs firmware %1: the version did not change.</source>
        <translation>传屏器已重新连接，仍在运行固件 %1：版本未改变。</translation>
    </message>
    <message>
        <source>the staged update files could not be opened</source>
        <translation>无法打开已准备的升级文件</translation>
    </message>
    <message>
        <source>a file staged in the data folder could not be opened for reading</source>
        <translation>数据文件夹中已准备的文件无法打开读取</translation>
    </message>
    <message>
        <source>check the free space and the permissions of the data folder</source>
        <translation>请检查数据文件夹的可用空间和权限</translation>
    </message>
    <message>
        <source>the dongle did not take the start of a file</source>
        <translation>传屏器未接受文件的开始</translation>
    </message>
    <message>
        <source>the frame that begins a file could not be written to the dongle</source>
        <translation>无法将文件的开始帧写入传屏器</translation>
    </message>
    <message>
        <source>unplug and replug the dongle, then try again</source>
        <translation>请拔下并重新插入传屏器，然后重试</translation>
    </message>
    <message>
        <source>sending the package to the dongle broke off</source>
        <translation>向传屏器发送固件包时中断</translation>
    </message>
    <message>
        <source>a frame of the package could not be written to the dongle</source>
        <translation>无法将固件包的一帧写入传屏器</translation>
    </message>
    <message>
        <source>check the cable, unplug and replug the dongle, then try again</source>
        <translation>请检查连接线，拔下并重新插入传屏器，然后重试</translation>
    </message>
    <message>
        <source>the dongle did not take the end of a file</source>
        <translation>传屏器未接受文件的结束</translation>
    </message>
    <message>
        <source>the frame that ends a file could not be written to the dongle</source>
        <translation>无法将文件的结束帧写入传屏器</translation>
    </message>
    <message>
        <source>the upgrade command could not be sent</source>
        <translation>无法发送升级命令</translation>
    </message>
    <message>
        <source>the frame that starts the upgrade could not be written to the dongle</source>
        <translation>无法将启动升级的帧写入传屏器</translation>
    </message>
    <message>
        <source>the dongle did not answer the upgrade command</source>
        <translation>传屏器未应答升级命令</translation>
    </message>
    <message>
        <source>no answer came within the time limit</source>
        <translation>在限定时间内没有应答</translation>
    </message>
    <message>
        <source>the dongle refused the package</source>
        <translation>传屏器拒绝了该固件包</translation>
    </message>
    <message>
        <source>it received the files but answered the upgrade command with REPLY_RESULT_ERROR</source>
        <translation>它已收到文件，但以 REPLY_RESULT_ERROR 应答升级命令</translation>
    </message>
    <message>
        <source>check that the package is meant for this dongle</source>
        <translation>请确认该固件包适用于此传屏器</translation>
    </message>
    <message>
        <source>unknown error %1</source>
        <translation>未知错误 %1</translation>
    </message>
    <message>
        <source>%1, error %2</source>
        <translation>%1，错误 %2</translation>
    </message>
    <message>
        <source>The upgrade failed with the unknown error %1.</source>
        <translation>升级失败，未知错误 %1。</translation>
    </message>
    <message>
        <source>The upgrade failed: %1 (error %2); %3; %4.</source>
        <translation>升级失败：%1（错误 %2）；%3；%4。</translation>
    </message>
    <message>
        <source>Upgrading every dongle plugged in with %1, at most %2 at once on one USB bus; stop with Ctrl-C.</source>
        <translation>正在用 %1 升级每个插入的传屏器，每条 USB 总线上最多同时 %2 个；按 Ctrl-C 停止。</translation>
    </message>
    <message>
        <source>It could not be asked which dongle it is: %1</source>
        <translation>无法询问它是哪个传屏器：%1</translation>
    </message>
    <message>
        <source>It was upgraded earlier in this run.</source>
        <translation>本次运行中已升级过它。</translation>
    </message>
    <message>
        <source>It already runs firmware %1.</source>
        <translation>它已在运行固件 %1。</translation>
    </message>
    <message>
        <source>Upgraded %1, failed %2, skipped %3.</source>
        <translation>已升级 %1 个，失败 %2 个，跳过 %3 个。</translation>
    </message>
    <message>
        <source> %1 dongle(s) waiting for room on their bus were not started.</source>
        <translation>有 %1 个等待总线空出的传屏器未开始。</translation>
    </message>
    <message>
        <source>The upgrade failed on %1 of the %2 dongles this run started: %3.</source>
        <translation>本次运行开始的 %2 个传屏器中有 %1 个升级失败：%3。</translation>
    </message>
    <message>
        <source>Stopping once the %1 upgrade(s) in flight are done; a second interrupt ends them at once.</source>
        <translation>将在进行中的 %1 个升级完成后停止；再次中断将立即结束它们。</translation>
    </message>
    <message>
        <source>The command was interrupted (%1).</source>
        <translation>命令已被中断（%1）。</translation>
    </message>
    <message>
        <source>Recording the dongle's reports to %1, with the pairing secrets.</source>
        <translation>正在将传屏器的报告记录到 %1，包含配对密钥。</translation>
    </message>
    <message>
        <source>Recording the dongle's reports to %1; the pairing secrets are masked.</source>
        <translation>正在将传屏器的报告记录到 %1，配对密钥已隐去。</translation>
    </message>
    <message>
        <source>Standard output was closed; the command stopped.</source>
        <translation>标准输出已关闭，命令已停止。</translation>
    </message>
</context>
</TS>
