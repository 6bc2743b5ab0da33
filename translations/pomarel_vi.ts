<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="vi" sourcelanguage="en">
<context>
    <name>AgentBucket</name>
    <message>
        <source>%1 waiting</source>
        <translation>%1 đang chờ</translation>
    </message>
    <message>
        <source>%1 working</source>
        <translation>%1 đang làm việc</translation>
    </message>
    <message>
        <source>%1 idle</source>
        <translation>%1 nhàn rỗi</translation>
    </message>
</context>
<context>
    <name>AgentEventCenter</name>
    <message>
        <source>Waiting for your answer</source>
        <translation>Đang chờ bạn trả lời</translation>
    </message>
    <message>
        <source>Done after %1</source>
        <translation>Xong sau %1</translation>
    </message>
    <message>
        <source>matches no agent</source>
        <translation>không khớp agent nào</translation>
    </message>
    <message>
        <source>Done</source>
        <translation>Xong</translation>
    </message>
    <message>
        <source>Looks done (CPU went idle)</source>
        <translation>Có vẻ đã xong (CPU đã nhàn rỗi)</translation>
    </message>
</context>
<context>
    <name>AgentRowView</name>
    <message>
        <source>Stopping</source>
        <translation>Đang dừng</translation>
    </message>
    <message>
        <source>Click to dismiss</source>
        <translation>Bấm để bỏ qua</translation>
    </message>
</context>
<context>
    <name>AgentScreenDialogs</name>
    <message>
        <source>%1, for this session</source>
        <translation>%1, cho phiên này</translation>
    </message>
</context>
<context>
    <name>AgentStatus</name>
    <message>
        <source>Waiting for you</source>
        <translation>Đang chờ bạn</translation>
    </message>
    <message>
        <source>Working</source>
        <translation>Đang làm việc</translation>
    </message>
    <message>
        <source>Ready for you</source>
        <translation>Sẵn sàng cho bạn</translation>
    </message>
    <message>
        <source>Idle</source>
        <translation>Nhàn rỗi</translation>
    </message>
    <message>
        <source>Paused</source>
        <translation>Đã tạm dừng</translation>
    </message>
</context>
<context>
    <name>AppAppearance</name>
    <message>
        <source>Light</source>
        <translation>Sáng</translation>
    </message>
    <message>
        <source>Dark</source>
        <translation>Tối</translation>
    </message>
    <message>
        <source>System</source>
        <translation>Theo hệ thống</translation>
    </message>
</context>
<context>
    <name>BadgeLabel</name>
    <message numerus="yes">
        <source>%n waiting</source>
        <translation>
            <numerusform>%n đang chờ</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n dev port</source>
        <translation>
            <numerusform>%n cổng dev</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n dev ports</source>
        <translation>
            <numerusform>%n cổng dev</numerusform>
        </translation>
    </message>
    <message>
        <source>Pomarel, %1, %2</source>
        <translation>Pomarel, %1, %2</translation>
    </message>
    <message numerus="yes">
        <source>%n agent waiting for you</source>
        <translation>
            <numerusform>%n agent đang chờ bạn</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n agents waiting for you</source>
        <translation>
            <numerusform>%n agent đang chờ bạn</numerusform>
        </translation>
    </message>
    <message>
        <source>Pomarel, %1, %2, %3</source>
        <translation>Pomarel, %1, %2, %3</translation>
    </message>
    <message numerus="yes">
        <source>%n dev server</source>
        <translation>
            <numerusform>%n máy chủ dev</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n dev servers</source>
        <translation>
            <numerusform>%n máy chủ dev</numerusform>
        </translation>
    </message>
    <message>
        <source>%1 RAM</source>
        <translation>%1 RAM</translation>
    </message>
</context>
<context>
    <name>BadgeMode</name>
    <message>
        <source>Dev RAM</source>
        <translation>RAM dev</translation>
    </message>
    <message>
        <source>Both</source>
        <translation>Cả hai</translation>
    </message>
    <message>
        <source>Dev process count</source>
        <translation>Số tiến trình dev</translation>
    </message>
</context>
<context>
    <name>BudgetBar</name>
    <message>
        <source>out in ~%1</source>
        <translation>hết sau ~%1</translation>
    </message>
    <message>
        <source>At %1/h, the pace of the last 30 minutes</source>
        <translation>Với %1/giờ, nhịp của 30 phút vừa qua</translation>
    </message>
</context>
<context>
    <name>CodexAsk</name>
    <message>
        <source>%1, for this session</source>
        <translation>%1, cho phiên này</translation>
    </message>
</context>
<context>
    <name>CommandLine</name>
    <message>
        <source>Usage: pomarel [URL...]
       pomarel --help | --version

Pomarel shows the coding agents and dev servers running on this computer from
the system tray. With no argument it starts, or brings the running copy&apos;s panel
forward. It needs a graphical session (X11, or Wayland through XWayland).

  URL...          hand agent-event URLs to the running copy and return at once,
                  as agents&apos; hooks do. Their form:
                    pomarel://agent-event?e=&lt;start|stop|input&gt;&amp;pid=&lt;pid&gt;
                  With no copy running, a URL that an agent&apos;s own hook hands
                  over starts Pomarel in the background; any other does nothing.
  -h, --help      print this help and exit
  --version       print the version and exit

Qt&apos;s own options (such as -platform xcb or -display :1) are taken as well.

Settings: %1
          (read at start: an edit made while Pomarel runs applies at its next start)
Data:     %2
Log:      standard error (started at login: wherever the desktop keeps its programs&apos;
          output, such as the systemd journal or ~/.xsession-errors)

Environment:
  XDG_CONFIG_HOME, XDG_DATA_HOME  where the settings and the data live
  CODEX_HOME                      Codex&apos;s folder, for its app server&apos;s socket (~/.codex)
  XCTestConfigurationFilePath     set (to anything): inert mode, for tests; no monitor, no
                                  service, and settings of its own, emptied at every start
  DISPLAY, QT_QPA_PLATFORM        the X display, or the Qt platform to use instead
</source>
        <translation>Cách dùng: pomarel [URL...]
       pomarel --help | --version

Pomarel hiển thị các tác tử lập trình và máy chủ phát triển đang chạy trên máy tính
này từ khay hệ thống. Không có đối số, nó khởi động, hoặc đưa bảng của bản đang chạy
lên trước. Nó cần một phiên đồ họa (X11, hoặc Wayland qua XWayland).

  URL...          trao các URL sự kiện tác tử cho bản đang chạy và trở về ngay,
                  như hook của tác tử vẫn làm. Dạng của chúng:
                    pomarel://agent-event?e=&lt;start|stop|input&gt;&amp;pid=&lt;pid&gt;
                  Khi không có bản nào chạy, URL do chính hook của một tác tử trao
                  sẽ khởi động Pomarel ở nền; URL khác không làm gì.
  -h, --help      in trợ giúp này rồi thoát
  --version       in phiên bản rồi thoát

Các tùy chọn riêng của Qt (như -platform xcb hay -display :1) cũng được nhận.

Cài đặt: %1
          (đọc khi khởi động: sửa đổi lúc Pomarel đang chạy có hiệu lực ở lần khởi động sau)
Dữ liệu:  %2
Nhật ký:  đầu ra lỗi chuẩn (khi khởi động lúc đăng nhập: nơi màn hình nền giữ đầu ra
          của các chương trình, như nhật ký systemd hoặc ~/.xsession-errors)

Biến môi trường:
  XDG_CONFIG_HOME, XDG_DATA_HOME  nơi chứa cài đặt và dữ liệu
  CODEX_HOME                      thư mục của Codex, cho socket của máy chủ ứng dụng (~/.codex)
  XCTestConfigurationFilePath     được đặt (giá trị bất kỳ): chế độ trơ, cho kiểm thử; không
                                  giám sát, không dịch vụ, cài đặt riêng, xóa trống mỗi lần khởi động
  DISPLAY, QT_QPA_PLATFORM        màn hình X, hoặc nền tảng Qt dùng thay thế
</translation>
    </message>
    <message>
        <source>pomarel: unknown option &apos;%1&apos; (pomarel --help lists the options)
</source>
        <translation>pomarel: tùy chọn không rõ &apos;%1&apos; (pomarel --help liệt kê các tùy chọn)
</translation>
    </message>
    <message>
        <source>pomarel: &apos;%1&apos; is not a URL (pomarel --help lists the arguments)
</source>
        <translation>pomarel: &apos;%1&apos; không phải là URL (pomarel --help liệt kê các đối số)
</translation>
    </message>
</context>
<context>
    <name>DisplayRequirement</name>
    <message>
        <source>pomarel: no display: Pomarel needs a graphical session (X11, or Wayland through XWayland)
</source>
        <translation>pomarel: không có màn hình: Pomarel cần một phiên đồ họa (X11, hoặc Wayland qua XWayland)
</translation>
    </message>
</context>
<context>
    <name>HistoryBarChart</name>
    <message>
        <source>%1, %2</source>
        <translation>%1, %2</translation>
    </message>
    <message>
        <source>%1, %2, %3</source>
        <translation>%1, %2, %3</translation>
    </message>
</context>
<context>
    <name>HistoryChartReading</name>
    <message>
        <source>Total %1</source>
        <translation>Tổng %1</translation>
    </message>
    <message>
        <source>Highest day %1 on %2</source>
        <translation>Ngày cao nhất %1 vào %2</translation>
    </message>
    <message>
        <source>Largest: %1, %2</source>
        <translation>Lớn nhất: %1, %2</translation>
    </message>
</context>
<context>
    <name>HistoryChartScene</name>
    <message>
        <source>Hours agents waited for you</source>
        <translation>Số giờ agent chờ bạn</translation>
    </message>
    <message>
        <source>Hours</source>
        <translation>Giờ</translation>
    </message>
    <message>
        <source>Cost per day (API prices)</source>
        <translation>Chi phí mỗi ngày (giá API)</translation>
    </message>
    <message>
        <source>Cost</source>
        <translation>Chi phí</translation>
    </message>
    <message>
        <source>Tokens per day by model</source>
        <translation>Token mỗi ngày theo mô hình</translation>
    </message>
    <message>
        <source>Tokens</source>
        <translation>Token</translation>
    </message>
</context>
<context>
    <name>HistoryRange</name>
    <message numerus="yes">
        <source>%n days</source>
        <translation>
            <numerusform>%n ngày</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>HistoryTotals</name>
    <message>
        <source>%1 · %2 tokens · waited %3</source>
        <translation>%1 · %2 token · đã chờ %3</translation>
    </message>
    <message>
        <source>%1 · %2 tokens</source>
        <translation>%1 · %2 token</translation>
    </message>
</context>
<context>
    <name>HistoryView</name>
    <message>
        <source>Usage History</source>
        <translation>Lịch sử sử dụng</translation>
    </message>
</context>
<context>
    <name>HookAsk</name>
    <message>
        <source>every edit in this session</source>
        <translation>mọi chỉnh sửa trong phiên này</translation>
    </message>
    <message>
        <source>This agent now runs with permission checks bypassed; approving switches it to the mode you choose.</source>
        <translation>Agent này đang chạy mà bỏ qua kiểm tra quyền; khi chấp thuận, nó chuyển sang chế độ bạn chọn.</translation>
    </message>
</context>
<context>
    <name>HookInstaller</name>
    <message>
        <source>The &quot;hooks&quot; entry of %1 is not a JSON object.</source>
        <translation>Mục &quot;hooks&quot; của %1 không phải đối tượng JSON.</translation>
    </message>
    <message>
        <source>The &quot;%1&quot; hooks of %2 are not a list of hook groups.</source>
        <translation>Các hook &quot;%1&quot; của %2 không phải danh sách nhóm hook.</translation>
    </message>
    <message>
        <source>Cannot write %1 as JSON.</source>
        <translation>Không ghi được %1 dạng JSON.</translation>
    </message>
    <message>
        <source>The %1 hooks cannot be installed automatically; paste the snippet into %2.</source>
        <translation>Không thể tự cài hook của %1; hãy dán đoạn mã vào %2.</translation>
    </message>
    <message>
        <source>There is nothing to install for %1.</source>
        <translation>Không có gì để cài cho %1.</translation>
    </message>
</context>
<context>
    <name>InfoButton</name>
    <message>
        <source>About %1</source>
        <translation>Về %1</translation>
    </message>
</context>
<context>
    <name>JSONSettingsFile</name>
    <message>
        <source>%1 is read-only; Pomarel leaves it unchanged. Make it writable to change it.</source>
        <translation>%1 chỉ đọc; Pomarel để nguyên tệp. Hãy cho phép ghi để thay đổi.</translation>
    </message>
    <message>
        <source>%1 has other names (hard links) that would keep the old contents; Pomarel leaves it unchanged. Make the change by hand.</source>
        <translation>%1 có tên khác (liên kết cứng) vẫn sẽ giữ nội dung cũ; Pomarel để nguyên tệp. Hãy tự thay đổi.</translation>
    </message>
    <message>
        <source>Cannot read %1: %2</source>
        <translation>Không đọc được %1: %2</translation>
    </message>
    <message>
        <source>Cannot read %1.</source>
        <translation>Không đọc được %1.</translation>
    </message>
    <message>
        <source>%1 is not valid JSON (%2).</source>
        <translation>%1 không phải JSON hợp lệ (%2).</translation>
    </message>
    <message>
        <source>%1 would grow past %2 MB, more than Pomarel reads back; it is left unchanged.</source>
        <translation>%1 sẽ lớn hơn %2 MB, quá mức Pomarel đọc lại được; tệp được để nguyên.</translation>
    </message>
    <message>
        <source>Cannot create the folder %1.</source>
        <translation>Không tạo được thư mục %1.</translation>
    </message>
    <message>
        <source>%1 was changed by another program while Pomarel was changing it; it is left as that program wrote it.</source>
        <translation>%1 đã bị một chương trình khác sửa trong lúc Pomarel đang thay đổi; tệp được để như chương trình đó đã ghi.</translation>
    </message>
    <message>
        <source>%1 is a symbolic link in a folder of another user&apos;s; run as root, Pomarel does not follow it.</source>
        <translation>%1 là một liên kết tượng trưng trong thư mục của người dùng khác; khi chạy với quyền root, Pomarel không đi theo liên kết đó.</translation>
    </message>
    <message>
        <source>Cannot write in the folder %1: %2</source>
        <translation>Không ghi được vào thư mục %1: %2</translation>
    </message>
    <message>
        <source>Cannot back up %1 as %2: %3</source>
        <translation>Không sao lưu được %1 thành %2: %3</translation>
    </message>
    <message>
        <source>%1 changed while Pomarel was reading it (another program was writing it); it is left as it is. Try again in a moment.</source>
        <translation>%1 đã thay đổi trong lúc Pomarel đang đọc (một chương trình khác đang ghi nó); tệp được giữ nguyên. Hãy thử lại sau giây lát.</translation>
    </message>
    <message>
        <source>%1 is not a regular file (it is a FIFO, a device, a folder or a socket); Pomarel neither reads nor changes it.</source>
        <translation>%1 không phải tệp thường (đó là FIFO, thiết bị, thư mục hoặc socket); Pomarel không đọc cũng không sửa nó.</translation>
    </message>
    <message>
        <source>%1 is larger than %2 MiB, too large to be a settings file; Pomarel leaves it unchanged.</source>
        <translation>%1 lớn hơn %2 MiB, quá lớn để là tệp cài đặt; Pomarel giữ nguyên nó.</translation>
    </message>
    <message>
        <source>%1 is not UTF-8 text; Pomarel leaves it unchanged.</source>
        <translation>%1 không phải văn bản UTF-8; Pomarel giữ nguyên nó.</translation>
    </message>
    <message>
        <source>%1 holds valid JSON that is not an object, so it is no settings file; Pomarel leaves it unchanged.</source>
        <translation>%1 chứa JSON hợp lệ nhưng không phải một đối tượng, nên không phải tệp cài đặt; Pomarel giữ nguyên nó.</translation>
    </message>
</context>
<context>
    <name>LeftoverTag</name>
    <message>
        <source>parent process exited</source>
        <translation>tiến trình cha đã thoát</translation>
    </message>
    <message>
        <source>folder was deleted</source>
        <translation>thư mục đã bị xoá</translation>
    </message>
    <message>
        <source>no connections, no CPU</source>
        <translation>không kết nối, không dùng CPU</translation>
    </message>
    <message>
        <source>orphan</source>
        <translation>mồ côi</translation>
    </message>
    <message>
        <source>idle</source>
        <translation>nhàn rỗi</translation>
    </message>
</context>
<context>
    <name>LegendChip</name>
    <message>
        <source>Show all agents</source>
        <translation>Hiện mọi agent</translation>
    </message>
    <message>
        <source>Show only these agents</source>
        <translation>Chỉ hiện các agent này</translation>
    </message>
    <message>
        <source>%1, filter</source>
        <translation>%1, bộ lọc</translation>
    </message>
</context>
<context>
    <name>NotificationText</name>
    <message>
        <source>Wants to use %1</source>
        <translation>Muốn dùng %1</translation>
    </message>
    <message>
        <source>Wants to run: %1</source>
        <translation>Muốn chạy: %1</translation>
    </message>
    <message>
        <source>Wants to edit: %1</source>
        <translation>Muốn sửa: %1</translation>
    </message>
</context>
<context>
    <name>Notifier</name>
    <message>
        <source>Open</source>
        <translation>Mở</translation>
    </message>
    <message>
        <source>Resume</source>
        <translation>Tiếp tục</translation>
    </message>
</context>
<context>
    <name>OrcaCLI</name>
    <message>
        <source>Invalid terminal handle</source>
        <translation>Định danh terminal không hợp lệ</translation>
    </message>
    <message>
        <source>Couldn&apos;t run the orca CLI</source>
        <translation>Không chạy được CLI orca</translation>
    </message>
    <message>
        <source>Orca couldn&apos;t send the reply</source>
        <translation>Orca không gửi được câu trả lời</translation>
    </message>
    <message>
        <source>Orca couldn&apos;t switch tabs</source>
        <translation>Orca không chuyển được thẻ</translation>
    </message>
</context>
<context>
    <name>PanelTab</name>
    <message>
        <source>Ports</source>
        <translation>Cổng</translation>
    </message>
    <message>
        <source>Agents</source>
        <translation>Agent</translation>
    </message>
</context>
<context>
    <name>PendingAgentStop</name>
    <message>
        <source>Will send SIGTERM to %1 process: %2%3.</source>
        <translation>Sẽ gửi SIGTERM tới %1 tiến trình: %2%3.</translation>
    </message>
    <message>
        <source>Will send SIGTERM to %1 processes: %2%3.</source>
        <translation>Sẽ gửi SIGTERM tới %1 tiến trình: %2%3.</translation>
    </message>
    <message>
        <source>Reopen the session later with: %1</source>
        <translation>Mở lại phiên sau bằng: %1</translation>
    </message>
</context>
<context>
    <name>PendingKill</name>
    <message>
        <source>the process group of %1</source>
        <translation>nhóm tiến trình của %1</translation>
    </message>
    <message>
        <source>Send %1 to %2?</source>
        <translation>Gửi %1 tới %2?</translation>
    </message>
    <message>
        <source>This is a system or user app, not a dev server.</source>
        <translation>Đây là ứng dụng hệ thống hoặc của người dùng, không phải máy chủ dev.</translation>
    </message>
</context>
<context>
    <name>PluginAsk</name>
    <message>
        <source>Every %1, until %2 restarts</source>
        <translation>Mọi %1, đến khi %2 khởi động lại</translation>
    </message>
    <message>
        <source>%1, until %2 restarts</source>
        <translation>%1, đến khi %2 khởi động lại</translation>
    </message>
</context>
<context>
    <name>PortScanner</name>
    <message>
        <source>lsof failed (code %1)</source>
        <translation>lsof thất bại (mã %1)</translation>
    </message>
    <message>
        <source>lsof did not respond within 3 seconds</source>
        <translation>lsof không phản hồi trong 3 giây</translation>
    </message>
    <message>
        <source>lsof could not be started</source>
        <translation>Không khởi chạy được lsof</translation>
    </message>
</context>
<context>
    <name>PortsHeaderView</name>
    <message numerus="yes">
        <source>%n dev server</source>
        <translation>
            <numerusform>%n máy chủ dev</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n dev servers</source>
        <translation>
            <numerusform>%n máy chủ dev</numerusform>
        </translation>
    </message>
    <message>
        <source>Stop orphaned or long-idle dev servers</source>
        <translation>Dừng máy chủ dev mồ côi hoặc nhàn rỗi lâu</translation>
    </message>
    <message>
        <source>No connections and no CPU for hours</source>
        <translation>Nhiều giờ không có kết nối và không dùng CPU</translation>
    </message>
</context>
<context>
    <name>ProbeResult</name>
    <message>
        <source>error: %1</source>
        <translation>lỗi: %1</translation>
    </message>
</context>
<context>
    <name>ProcessGroup</name>
    <message>
        <source>Dev</source>
        <translation>Dev</translation>
    </message>
    <message>
        <source>Databases &amp; containers</source>
        <translation>Cơ sở dữ liệu &amp; container</translation>
    </message>
    <message>
        <source>System</source>
        <translation>Hệ thống</translation>
    </message>
</context>
<context>
    <name>ProcessKiller</name>
    <message>
        <source>Not permitted to stop this process</source>
        <translation>Không có quyền dừng tiến trình này</translation>
    </message>
    <message>
        <source>Can&apos;t stop a system process (PID %1)</source>
        <translation>Không thể dừng tiến trình hệ thống (PID %1)</translation>
    </message>
    <message>
        <source>Pomarel can&apos;t stop itself from the list</source>
        <translation>Pomarel không thể tự dừng chính mình từ danh sách</translation>
    </message>
    <message>
        <source>Can&apos;t read the process group</source>
        <translation>Không đọc được nhóm tiến trình</translation>
    </message>
    <message>
        <source>Process group %1 is not safe to stop</source>
        <translation>Dừng nhóm tiến trình %1 không an toàn</translation>
    </message>
    <message>
        <source>The group contains a terminal shell (%1, PID %2) — stop processes one by one</source>
        <translation>Nhóm có một shell của terminal (%1, PID %2) — hãy dừng từng tiến trình</translation>
    </message>
</context>
<context>
    <name>ProcessList</name>
    <message>
        <source> and %1 more</source>
        <translation> và %1 tiến trình khác</translation>
    </message>
    <message numerus="yes">
        <source>Will stop %n process: %1%2.</source>
        <translation>
            <numerusform>Sẽ dừng %n tiến trình: %1%2.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Will stop %n processes: %1%2.</source>
        <translation>
            <numerusform>Sẽ dừng %n tiến trình: %1%2.</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>PromptBlock</name>
    <message>
        <source>Prompts from the phone are off.</source>
        <translation>Lời nhắn từ điện thoại đang tắt.</translation>
    </message>
    <message>
        <source>The request was old or sent twice.</source>
        <translation>Yêu cầu đã cũ hoặc bị gửi hai lần.</translation>
    </message>
    <message>
        <source>The agent is no longer running.</source>
        <translation>Agent không còn chạy.</translation>
    </message>
    <message>
        <source>The text can&apos;t be typed into a terminal.</source>
        <translation>Không thể gõ văn bản này vào terminal.</translation>
    </message>
    <message>
        <source>Too many prompts in a short time.</source>
        <translation>Quá nhiều lời nhắn trong thời gian ngắn.</translation>
    </message>
    <message>
        <source>The agent is working.</source>
        <translation>Agent đang làm việc.</translation>
    </message>
    <message>
        <source>The agent shows a question or a permission prompt.</source>
        <translation>Agent đang hiện một câu hỏi hoặc hộp xin quyền.</translation>
    </message>
    <message>
        <source>Pomarel can&apos;t tell what the agent is doing.</source>
        <translation>Pomarel không biết agent đang làm gì.</translation>
    </message>
    <message>
        <source>The agent&apos;s terminal wasn&apos;t found.</source>
        <translation>Không tìm thấy terminal của agent.</translation>
    </message>
    <message>
        <source>The agent&apos;s terminal app can&apos;t take text from Pomarel.</source>
        <translation>Ứng dụng terminal của agent không nhận văn bản từ Pomarel.</translation>
    </message>
    <message>
        <source>Several terminals could be the agent&apos;s.</source>
        <translation>Có nhiều terminal có thể là của agent.</translation>
    </message>
    <message>
        <source>The computer is locked.</source>
        <translation>Máy tính đang khoá.</translation>
    </message>
    <message>
        <source>Pomarel isn&apos;t allowed to control the terminal (check the desktop&apos;s settings).</source>
        <translation>Pomarel không được phép điều khiển terminal (hãy xem cài đặt của môi trường desktop).</translation>
    </message>
    <message>
        <source>The terminal didn&apos;t take the text.</source>
        <translation>Terminal không nhận văn bản.</translation>
    </message>
</context>
<context>
    <name>RootStart</name>
    <message>
        <source>Pomarel does not run as root on the configuration folder %1, which is not root&apos;s own (%2); run it as that folder&apos;s user, or as root with root&apos;s own HOME and XDG folders.</source>
        <translation>Pomarel không chạy với quyền root trên thư mục cấu hình %1, vốn không thuộc riêng root (%2); hãy chạy nó bằng người dùng sở hữu thư mục đó, hoặc bằng root với HOME và các thư mục XDG của chính root.</translation>
    </message>
    <message>
        <source>Pomarel does not run as root on the data folder %1, which is not root&apos;s own (%2); run it as that folder&apos;s user, or as root with root&apos;s own HOME and XDG folders.</source>
        <translation>Pomarel không chạy với quyền root trên thư mục dữ liệu %1, vốn không thuộc riêng root (%2); hãy chạy nó bằng người dùng sở hữu thư mục đó, hoặc bằng root với HOME và các thư mục XDG của chính root.</translation>
    </message>
</context>
<context>
    <name>SettingsHeadline</name>
    <message>
        <source> **connected**</source>
        <translation> **đã kết nối**</translation>
    </message>
    <message>
        <source> **offline**</source>
        <translation> **ngoại tuyến**</translation>
    </message>
    <message>
        <source>**Sign in** first</source>
        <translation>Hãy **đăng nhập** trước</translation>
    </message>
    <message>
        <source>**Not paired** yet</source>
        <translation>**Chưa ghép đôi**</translation>
    </message>
    <message>
        <source>This computer is **signed in**</source>
        <translation>Máy tính này **đã đăng nhập**</translation>
    </message>
    <message>
        <source>**Not signed in**</source>
        <translation>**Chưa đăng nhập**</translation>
    </message>
    <message>
        <source>**No team** yet</source>
        <translation>**Chưa có nhóm**</translation>
    </message>
    <message>
        <source>**Choose a team** to share with</source>
        <translation>**Chọn một nhóm** để chia sẻ</translation>
    </message>
    <message>
        <source>Sharing with **%1**</source>
        <translation>Đang chia sẻ với **%1**</translation>
    </message>
    <message>
        <source>Not sharing with **%1**</source>
        <translation>Không chia sẻ với **%1**</translation>
    </message>
</context>
<context>
    <name>SettingsStatus</name>
    <message>
        <source>Online</source>
        <translation>Trực tuyến</translation>
    </message>
    <message>
        <source>Offline</source>
        <translation>Ngoại tuyến</translation>
    </message>
    <message>
        <source>The Pomarel phone app isn&apos;t available yet.</source>
        <translation>Ứng dụng Pomarel cho điện thoại chưa có.</translation>
    </message>
    <message>
        <source>Sign in first</source>
        <translation>Hãy đăng nhập trước</translation>
    </message>
    <message>
        <source>Signed out</source>
        <translation>Đã đăng xuất</translation>
    </message>
    <message>
        <source>No phone paired</source>
        <translation>Chưa ghép đôi điện thoại</translation>
    </message>
    <message>
        <source>Get notified on your phone and answer your agents from it.</source>
        <translation>Nhận thông báo trên điện thoại và trả lời agent từ đó.</translation>
    </message>
    <message>
        <source>Not signed in</source>
        <translation>Chưa đăng nhập</translation>
    </message>
    <message>
        <source>Signed in</source>
        <translation>Đã đăng nhập</translation>
    </message>
    <message>
        <source>Pomarel teams aren&apos;t available yet.</source>
        <translation>Nhóm Pomarel chưa có.</translation>
    </message>
    <message>
        <source>Sign in to your Pomarel account first (Settings → Account).</source>
        <translation>Hãy đăng nhập tài khoản Pomarel trước (Cài đặt → Tài khoản).</translation>
    </message>
    <message>
        <source>This account isn&apos;t a member of a team yet.</source>
        <translation>Tài khoản này chưa là thành viên của nhóm nào.</translation>
    </message>
    <message>
        <source>Choose a team to share with</source>
        <translation>Chọn một nhóm để chia sẻ</translation>
    </message>
    <message>
        <source>Last shared %1</source>
        <translation>Chia sẻ lần cuối %1</translation>
    </message>
    <message>
        <source>Sharing</source>
        <translation>Đang chia sẻ</translation>
    </message>
    <message>
        <source>Not sharing</source>
        <translation>Không chia sẻ</translation>
    </message>
</context>
<context>
    <name>SettingsStepper</name>
    <message>
        <source>Decrease</source>
        <translation>Giảm</translation>
    </message>
    <message>
        <source>Increase</source>
        <translation>Tăng</translation>
    </message>
</context>
<context>
    <name>SettingsTab</name>
    <message>
        <source>General</source>
        <translation>Chung</translation>
    </message>
    <message>
        <source>Ports</source>
        <translation>Cổng</translation>
    </message>
    <message>
        <source>Agents</source>
        <translation>Agent</translation>
    </message>
    <message>
        <source>Usage</source>
        <translation>Sử dụng</translation>
    </message>
    <message>
        <source>Phone</source>
        <translation>Điện thoại</translation>
    </message>
    <message>
        <source>Team</source>
        <translation>Nhóm</translation>
    </message>
    <message>
        <source>Account</source>
        <translation>Tài khoản</translation>
    </message>
</context>
<context>
    <name>SettingsTone</name>
    <message>
        <source>Active</source>
        <translation>Đang hoạt động</translation>
    </message>
    <message>
        <source>Needs you</source>
        <translation>Cần bạn</translation>
    </message>
    <message>
        <source>Needs attention</source>
        <translation>Cần chú ý</translation>
    </message>
    <message>
        <source>Problem</source>
        <translation>Có sự cố</translation>
    </message>
    <message>
        <source>Inactive</source>
        <translation>Không hoạt động</translation>
    </message>
</context>
<context>
    <name>SharedPlanSummary</name>
    <message>
        <source>You</source>
        <translation>Bạn</translation>
    </message>
    <message>
        <source>%1 (revoked)</source>
        <translation>%1 (đã thu hồi)</translation>
    </message>
    <message>
        <source>&lt;1m</source>
        <translation>&lt;1 phút</translation>
    </message>
    <message>
        <source>%1d</source>
        <comment>days, narrow</comment>
        <translation>%1 ngày</translation>
    </message>
    <message>
        <source>%1h</source>
        <comment>hours, narrow</comment>
        <translation>%1 giờ</translation>
    </message>
    <message>
        <source>%1m</source>
        <comment>minutes, narrow</comment>
        <translation>%1 phút</translation>
    </message>
</context>
<context>
    <name>ShortcutNote</name>
    <message>
        <source>Global shortcuts are not available in this session (they need an X11 desktop).</source>
        <translation>Phím tắt toàn cục không dùng được trong phiên này (cần môi trường desktop X11).</translation>
    </message>
    <message>
        <source>Another app uses this shortcut — record a different one.</source>
        <translation>Một ứng dụng khác đang dùng phím tắt này — hãy ghi phím khác.</translation>
    </message>
    <message>
        <source>Pomarel&apos;s other shortcut already uses this combination — record a different one.</source>
        <translation>Phím tắt còn lại của Pomarel đã dùng tổ hợp này — hãy ghi phím khác.</translation>
    </message>
</context>
<context>
    <name>TerminalJumper</name>
    <message>
        <source>Invalid terminal handle</source>
        <translation>Định danh terminal không hợp lệ</translation>
    </message>
    <message>
        <source>Terminal not found</source>
        <translation>Không tìm thấy terminal</translation>
    </message>
    <message>
        <source>Agent&apos;s tab not found</source>
        <translation>Không tìm thấy thẻ của agent</translation>
    </message>
    <message>
        <source>Orca not found</source>
        <translation>Không tìm thấy Orca</translation>
    </message>
    <message>
        <source>App %1 not found</source>
        <translation>Không tìm thấy ứng dụng %1</translation>
    </message>
    <message>
        <source>AppleScript failed (Automation permission needed?)</source>
        <translation>AppleScript thất bại (cần quyền Automation?)</translation>
    </message>
</context>
<context>
    <name>TrustedPath</name>
    <message>
        <source>%1 cannot be examined: %2</source>
        <translation>không thể kiểm tra %1: %2</translation>
    </message>
    <message>
        <source>%1 is a symbolic link of user %2</source>
        <translation>%1 là liên kết tượng trưng của người dùng %2</translation>
    </message>
    <message>
        <source>%1 belongs to user %2</source>
        <translation>%1 thuộc về người dùng %2</translation>
    </message>
    <message>
        <source>%1 leads through too many symbolic links</source>
        <translation>%1 đi qua quá nhiều liên kết tượng trưng</translation>
    </message>
    <message>
        <source>others may write %1</source>
        <translation>người khác có thể ghi vào %1</translation>
    </message>
</context>
<context>
    <name>UpdatedTime</name>
    <message>
        <source>Updated %1</source>
        <translation>Cập nhật %1</translation>
    </message>
</context>
<context>
    <name>WeeklyReport</name>
    <message>
        <source>%1 at API prices · %2 token</source>
        <translation>%1 theo giá API · %2 token</translation>
    </message>
    <message>
        <source>%1 at API prices · %2 tokens</source>
        <translation>%1 theo giá API · %2 token</translation>
    </message>
    <message>
        <source>%1 vs the week before</source>
        <translation>%1 so với tuần trước đó</translation>
    </message>
    <message>
        <source>Top project: %1</source>
        <translation>Dự án dùng nhiều nhất: %1</translation>
    </message>
    <message>
        <source>Agents waited %1 h for you</source>
        <translation>Agent đã chờ bạn %1 giờ</translation>
    </message>
    <message>
        <source>Your agents last week</source>
        <translation>Agent của bạn tuần trước</translation>
    </message>
</context>
<context>
    <name>pomarel::AccountManager</name>
    <message>
        <source>Pomarel&apos;s server isn&apos;t configured in this build.</source>
        <translation>Bản dựng này chưa cấu hình máy chủ Pomarel.</translation>
    </message>
    <message>
        <source>Couldn&apos;t start sign-in. Check your connection and try again.</source>
        <translation>Không bắt đầu đăng nhập được. Hãy kiểm tra kết nối rồi thử lại.</translation>
    </message>
    <message>
        <source>The sign-in code expired. Try again.</source>
        <translation>Mã đăng nhập đã hết hạn. Hãy thử lại.</translation>
    </message>
    <message>
        <source>Sign-in was cancelled.</source>
        <translation>Đã huỷ đăng nhập.</translation>
    </message>
    <message>
        <source>Couldn&apos;t save your sign-in in the keychain.</source>
        <translation>Không lưu được thông tin đăng nhập vào kho khoá.</translation>
    </message>
</context>
<context>
    <name>pomarel::AccountSettingsPage</name>
    <message>
        <source>Enter this code at %1 to finish signing in.</source>
        <translation>Nhập mã này tại %1 để hoàn tất đăng nhập.</translation>
    </message>
    <message>
        <source>Sign In…</source>
        <translation>Đăng nhập…</translation>
    </message>
    <message>
        <source>Sign Out</source>
        <translation>Đăng xuất</translation>
    </message>
    <message>
        <source>Signs this computer out of the account</source>
        <translation>Đăng xuất máy tính này khỏi tài khoản</translation>
    </message>
    <message>
        <source>Opens your browser to link this computer to your Pomarel account.</source>
        <translation>Mở trình duyệt để liên kết máy tính này với tài khoản Pomarel của bạn.</translation>
    </message>
    <message>
        <source>Signing in</source>
        <translation>Đang đăng nhập</translation>
    </message>
    <message>
        <source>Copied</source>
        <translation>Đã chép</translation>
    </message>
    <message>
        <source>Copy Code</source>
        <translation>Chép mã</translation>
    </message>
    <message>
        <source>Open Browser</source>
        <translation>Mở trình duyệt</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Huỷ</translation>
    </message>
</context>
<context>
    <name>pomarel::AgentGroupHeader</name>
    <message>
        <source>Shows or hides this project&apos;s agents</source>
        <translation>Hiện hoặc ẩn các agent của dự án này</translation>
    </message>
    <message>
        <source>%1, %2 agent</source>
        <translation>%1, %2 agent</translation>
    </message>
    <message>
        <source>%1, %2 agents</source>
        <translation>%1, %2 agent</translation>
    </message>
    <message>
        <source>Collapsed</source>
        <translation>Đã thu gọn</translation>
    </message>
    <message>
        <source>Expanded</source>
        <translation>Đã mở rộng</translation>
    </message>
</context>
<context>
    <name>pomarel::AgentKeyHints</name>
    <message>
        <source>open</source>
        <translation>mở</translation>
    </message>
    <message>
        <source>clear</source>
        <translation>xoá</translation>
    </message>
    <message>
        <source>select</source>
        <translation>chọn</translation>
    </message>
</context>
<context>
    <name>pomarel::AgentRowView</name>
    <message>
        <source>Open terminal</source>
        <translation>Mở terminal</translation>
    </message>
    <message>
        <source>Open terminal (%1)</source>
        <translation>Mở terminal (%1)</translation>
    </message>
    <message>
        <source>Resume</source>
        <translation>Tiếp tục</translation>
    </message>
    <message>
        <source>Pause</source>
        <translation>Tạm dừng</translation>
    </message>
    <message>
        <source>Force</source>
        <translation>Buộc dừng</translation>
    </message>
    <message>
        <source>Stop…</source>
        <translation>Dừng…</translation>
    </message>
    <message>
        <source>Copy PID</source>
        <translation>Chép PID</translation>
    </message>
    <message>
        <source>Open in %1</source>
        <translation>Mở bằng %1</translation>
    </message>
    <message>
        <source>Show in file manager</source>
        <translation>Hiện trong trình quản lý tệp</translation>
    </message>
    <message>
        <source>Resume the child processes</source>
        <translation>Cho các tiến trình con chạy tiếp</translation>
    </message>
    <message>
        <source>Still running after SIGTERM — send SIGKILL</source>
        <translation>Vẫn chạy sau SIGTERM — gửi SIGKILL</translation>
    </message>
    <message>
        <source>Stop</source>
        <translation>Dừng</translation>
    </message>
    <message>
        <source>Stop the agent and all its child processes</source>
        <translation>Dừng agent và mọi tiến trình con của nó</translation>
    </message>
    <message>
        <source>Open</source>
        <translation>Mở</translation>
    </message>
    <message>
        <source>less than a minute</source>
        <translation>chưa đến một phút</translation>
    </message>
    <message numerus="yes">
        <source>%n day</source>
        <translation>
            <numerusform>%n ngày</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n days</source>
        <translation>
            <numerusform>%n ngày</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n hour</source>
        <translation>
            <numerusform>%n giờ</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n hours</source>
        <translation>
            <numerusform>%n giờ</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n minute</source>
        <translation>
            <numerusform>%n phút</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n minutes</source>
        <translation>
            <numerusform>%n phút</numerusform>
        </translation>
    </message>
    <message>
        <source>turn done · %1</source>
        <translation>xong lượt · %1</translation>
    </message>
    <message>
        <source>turn done</source>
        <translation>xong lượt</translation>
    </message>
    <message>
        <source>paused · over budget</source>
        <translation>đã tạm dừng · vượt ngân sách</translation>
    </message>
    <message>
        <source>paused</source>
        <translation>đã tạm dừng</translation>
    </message>
    <message>
        <source>Terminal not found</source>
        <translation>Không tìm thấy terminal</translation>
    </message>
    <message>
        <source>Open the agent&apos;s terminal tab in %1</source>
        <translation>Mở thẻ terminal của agent trong %1</translation>
    </message>
    <message>
        <source>Open %1 (tab unknown)</source>
        <translation>Mở %1 (không rõ thẻ)</translation>
    </message>
    <message>
        <source>No child processes to pause</source>
        <translation>Không có tiến trình con để tạm dừng</translation>
    </message>
    <message>
        <source>Pause the child processes (commands, MCP, dev servers). The agent keeps running; a command it waits on may time out.</source>
        <translation>Tạm dừng các tiến trình con (lệnh, MCP, máy chủ dev). Agent vẫn chạy; một lệnh nó đang chờ có thể hết thời gian.</translation>
    </message>
    <message>
        <source>from Orca</source>
        <translation>từ Orca</translation>
    </message>
    <message>
        <source>from Claude Code</source>
        <translation>từ Claude Code</translation>
    </message>
    <message>
        <source>estimated from CPU</source>
        <translation>ước đoán từ CPU</translation>
    </message>
    <message>
        <source>Waiting since %1</source>
        <translation>Đang chờ từ %1</translation>
    </message>
    <message>
        <source>Today: %1 tokens</source>
        <translation>Hôm nay: %1 token</translation>
    </message>
    <message>
        <source>Today: %1 tokens, ≈ %2 at API prices</source>
        <translation>Hôm nay: %1 token, ≈ %2 theo giá API</translation>
    </message>
    <message numerus="yes">
        <source>%n child process</source>
        <translation>
            <numerusform>%n tiến trình con</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n child processes</source>
        <translation>
            <numerusform>%n tiến trình con</numerusform>
        </translation>
    </message>
    <message>
        <source>Finished at %1</source>
        <translation>Xong lúc %1</translation>
    </message>
    <message>
        <source>Pause the child processes</source>
        <translation>Tạm dừng các tiến trình con</translation>
    </message>
    <message>
        <source>Dismiss the error</source>
        <translation>Bỏ qua lỗi</translation>
    </message>
    <message>
        <source>from the Codex app server</source>
        <translation>từ máy chủ ứng dụng Codex</translation>
    </message>
</context>
<context>
    <name>pomarel::AgentsFooterMessage</name>
    <message>
        <source>Clear filter</source>
        <translation>Bỏ lọc</translation>
    </message>
    <message numerus="yes">
        <source>Filtered: %1 · %n hidden</source>
        <translation>
            <numerusform>Đang lọc: %1 · ẩn %n</numerusform>
        </translation>
    </message>
    <message>
        <source>working</source>
        <translation>đang làm việc</translation>
    </message>
    <message>
        <source>idle</source>
        <translation>nhàn rỗi</translation>
    </message>
</context>
<context>
    <name>pomarel::AgentsHeader</name>
    <message>
        <source>%1 waiting for you</source>
        <translation>%1 đang chờ bạn</translation>
    </message>
    <message numerus="yes">
        <source>%n agent</source>
        <translation>
            <numerusform>%n agent</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n agents</source>
        <translation>
            <numerusform>%n agent</numerusform>
        </translation>
    </message>
    <message>
        <source>Nobody is waiting for you · %1</source>
        <translation>Không ai đang chờ bạn · %1</translation>
    </message>
    <message numerus="yes">
        <source>%n working</source>
        <translation>
            <numerusform>%n đang làm việc</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>pomarel::AgentsSettingsPage</name>
    <message>
        <source>Keep the computer awake while an agent works</source>
        <translation>Giữ máy tính thức khi có agent đang làm việc</translation>
    </message>
    <message>
        <source>Notify when an agent finishes or waits for you</source>
        <translation>Thông báo khi agent làm xong hoặc chờ bạn</translation>
    </message>
    <message>
        <source>Only for tasks of at least</source>
        <translation>Chỉ với việc dài ít nhất</translation>
    </message>
    <message>
        <source>Without hooks: done after</source>
        <translation>Không có hook: xong sau</translation>
    </message>
    <message>
        <source>Shortcut to jump to the agent waiting longest</source>
        <translation>Phím tắt tới agent chờ lâu nhất</translation>
    </message>
    <message>
        <source>Shortcut</source>
        <translation>Phím tắt</translation>
    </message>
    <message>
        <source>Prevents idle sleep only while an agent is working; the display can still turn off.</source>
        <translation>Chỉ chặn ngủ khi nhàn rỗi trong lúc có agent làm việc; màn hình vẫn có thể tắt.</translation>
    </message>
    <message>
        <source>Status &amp; notifications</source>
        <translation>Trạng thái &amp; thông báo</translation>
    </message>
    <message>
        <source>Agents that report only the end of a turn (Aider, opencode, Codex&apos;s older notify setting) notify for every turn.</source>
        <translation>Agent chỉ báo khi hết lượt (Aider, opencode, thiết lập notify cũ của Codex) sẽ thông báo sau mỗi lượt.</translation>
    </message>
    <message>
        <source>Jump to an agent</source>
        <translation>Tới một agent</translation>
    </message>
    <message>
        <source>%1s of idle CPU</source>
        <translation>%1 giây CPU nhàn rỗi</translation>
    </message>
</context>
<context>
    <name>pomarel::AgentsTab</name>
    <message>
        <source>Search agents, projects, branches…</source>
        <translation>Tìm agent, dự án, nhánh…</translation>
    </message>
    <message>
        <source>Working · filtered</source>
        <translation>Đang làm việc · đã lọc</translation>
    </message>
    <message>
        <source>Idle · filtered</source>
        <translation>Nhàn rỗi · đã lọc</translation>
    </message>
    <message>
        <source>Other agents</source>
        <translation>Agent khác</translation>
    </message>
    <message>
        <source>Working</source>
        <translation>Đang làm việc</translation>
    </message>
    <message>
        <source>Idle</source>
        <translation>Nhàn rỗi</translation>
    </message>
    <message>
        <source>By project</source>
        <translation>Theo dự án</translation>
    </message>
    <message>
        <source>No agents running</source>
        <translation>Không có agent nào đang chạy</translation>
    </message>
    <message>
        <source>No matches</source>
        <translation>Không có kết quả</translation>
    </message>
    <message>
        <source>Stop %1?</source>
        <translation>Dừng %1?</translation>
    </message>
</context>
<context>
    <name>pomarel::BudgetBar</name>
    <message>
        <source>Agents of this project are paused when the budget is reached</source>
        <translation>Agent của dự án này bị tạm dừng khi chạm ngân sách</translation>
    </message>
</context>
<context>
    <name>pomarel::BudgetRow</name>
    <message>
        <source>Remove budget for %1</source>
        <translation>Xoá ngân sách của %1</translation>
    </message>
    <message>
        <source>none</source>
        <translation>không có</translation>
    </message>
    <message>
        <source>Pause its agents when reached</source>
        <translation>Tạm dừng agent khi chạm mức</translation>
    </message>
    <message>
        <source>Dollars</source>
        <translation>Đô la</translation>
    </message>
    <message>
        <source>Tokens</source>
        <translation>Token</translation>
    </message>
</context>
<context>
    <name>pomarel::BudgetSettingsPage</name>
    <message>
        <source>Keep a daily usage history</source>
        <translation>Lưu lịch sử sử dụng hằng ngày</translation>
    </message>
    <message>
        <source>Weekly summary on Monday morning</source>
        <translation>Tóm tắt tuần vào sáng thứ Hai</translation>
    </message>
    <message>
        <source>No budgets yet.</source>
        <translation>Chưa có ngân sách nào.</translation>
    </message>
    <message>
        <source>Add</source>
        <translation>Thêm</translation>
    </message>
    <message>
        <source>History</source>
        <translation>Lịch sử</translation>
    </message>
    <message>
        <source>Open History…</source>
        <translation>Mở lịch sử…</translation>
    </message>
    <message>
        <source>Stored on this computer only: token counts and costs per day, project and model — never prompts or code.</source>
        <translation>Chỉ lưu trên máy tính này: số token và chi phí theo ngày, dự án và mô hình — không bao giờ lưu lời nhắn hay mã nguồn.</translation>
    </message>
    <message>
        <source>Daily budgets</source>
        <translation>Ngân sách hằng ngày</translation>
    </message>
    <message>
        <source>Budgets restart at midnight.</source>
        <translation>Ngân sách bắt đầu lại lúc nửa đêm.</translation>
    </message>
    <message>
        <source>Dollars are API list-price equivalents of the tokens used; a subscription is not billed per token. Budgets restart at midnight.</source>
        <translation>Số đô la là giá niêm yết API tương ứng với số token đã dùng; gói thuê bao không tính tiền theo token. Ngân sách bắt đầu lại lúc nửa đêm.</translation>
    </message>
    <message>
        <source>Add a budget</source>
        <translation>Thêm ngân sách</translation>
    </message>
    <message>
        <source>Project used today</source>
        <translation>Dự án đã dùng hôm nay</translation>
    </message>
    <message>
        <source>Choose…</source>
        <translation>Chọn…</translation>
    </message>
    <message>
        <source>Project folder name</source>
        <translation>Tên thư mục dự án</translation>
    </message>
    <message>
        <source>Pause agents over budget?</source>
        <translation>Tạm dừng agent vượt ngân sách?</translation>
    </message>
    <message>
        <source>Once today&apos;s budget is reached, Pomarel pauses the project&apos;s working agents. Their tools and child processes stop; the agent can still finish its current reply. You get a notification with a Resume button, and an agent you resume is not paused again today.</source>
        <translation>Khi chạm ngân sách hôm nay, Pomarel tạm dừng các agent đang làm việc của dự án. Công cụ và tiến trình con của chúng dừng lại; agent vẫn có thể viết xong câu trả lời hiện tại. Bạn nhận một thông báo có nút Tiếp tục, và agent bạn cho chạy tiếp sẽ không bị tạm dừng lại trong hôm nay.</translation>
    </message>
    <message>
        <source>Turn On</source>
        <translation>Bật</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Huỷ</translation>
    </message>
</context>
<context>
    <name>pomarel::CleanupOverlay</name>
    <message>
        <source>Clean up leftover processes</source>
        <translation>Dọn các tiến trình còn sót</translation>
    </message>
    <message>
        <source>Stop %1</source>
        <translation>Dừng %1</translation>
    </message>
</context>
<context>
    <name>pomarel::ColumnHeaders</name>
    <message>
        <source>CPU</source>
        <translation>CPU</translation>
    </message>
    <message>
        <source>RAM</source>
        <translation>RAM</translation>
    </message>
    <message>
        <source>Total CPU %1, RAM %2</source>
        <translation>Tổng CPU %1, RAM %2</translation>
    </message>
</context>
<context>
    <name>pomarel::ConfirmOverlay</name>
    <message>
        <source>Stop</source>
        <translation>Dừng</translation>
    </message>
</context>
<context>
    <name>pomarel::ContainerRowView</name>
    <message>
        <source>Stopping</source>
        <translation>Đang dừng</translation>
    </message>
    <message>
        <source>Click to dismiss</source>
        <translation>Bấm để bỏ qua</translation>
    </message>
    <message>
        <source>Restart container</source>
        <translation>Khởi động lại container</translation>
    </message>
    <message>
        <source>Stop container</source>
        <translation>Dừng container</translation>
    </message>
    <message>
        <source>Stop container %1?</source>
        <translation>Dừng container %1?</translation>
    </message>
    <message>
        <source>Runs docker stop. Start it again with docker start or docker compose up.</source>
        <translation>Chạy docker stop. Khởi động lại bằng docker start hoặc docker compose up.</translation>
    </message>
    <message>
        <source>Dismiss the error</source>
        <translation>Bỏ qua lỗi</translation>
    </message>
</context>
<context>
    <name>pomarel::CustomAgentsSection</name>
    <message>
        <source>Recognised agents</source>
        <translation>Agent được nhận diện</translation>
    </message>
    <message>
        <source>Recognised automatically</source>
        <translation>Tự động nhận diện</translation>
    </message>
    <message>
        <source>Show the agents</source>
        <translation>Xem các agent</translation>
    </message>
    <message>
        <source>Add</source>
        <translation>Thêm</translation>
    </message>
    <message numerus="yes">
        <source>%n agents</source>
        <translation>
            <numerusform>%n agent</numerusform>
        </translation>
    </message>
    <message>
        <source>Command, e.g. myagent</source>
        <translation>Lệnh, ví dụ myagent</translation>
    </message>
    <message>
        <source>Every “%1” process would count as an agent, and could be paused or stopped: add the agent&apos;s own command instead.</source>
        <translation>Mọi tiến trình “%1” sẽ bị coi là agent và có thể bị tạm dừng hoặc dừng: hãy thêm chính lệnh của agent.</translation>
    </message>
    <message>
        <source>Remove</source>
        <translation>Xoá</translation>
    </message>
    <message>
        <source>Remove %1</source>
        <translation>Xoá %1</translation>
    </message>
    <message>
        <source>Add the command of any other agent CLI; its program&apos;s full name is matched, however long. Its status is estimated from CPU.</source>
        <translation>Thêm lệnh của bất kỳ agent CLI nào khác; tên đầy đủ của chương trình được so khớp, dù dài đến đâu. Trạng thái của nó được ước đoán từ CPU.</translation>
    </message>
</context>
<context>
    <name>pomarel::GeneralSettingsPage</name>
    <message>
        <source>Language</source>
        <translation>Ngôn ngữ</translation>
    </message>
    <message>
        <source>Restart</source>
        <translation>Khởi động lại</translation>
    </message>
    <message>
        <source>Restart Pomarel to apply the new language.</source>
        <translation>Khởi động lại Pomarel để dùng ngôn ngữ mới.</translation>
    </message>
    <message>
        <source>Appearance</source>
        <translation>Giao diện</translation>
    </message>
    <message>
        <source>Language &amp; appearance</source>
        <translation>Ngôn ngữ &amp; giao diện</translation>
    </message>
    <message>
        <source>Open Pomarel at login</source>
        <translation>Mở Pomarel khi đăng nhập</translation>
    </message>
    <message>
        <source>Shortcut to open the panel</source>
        <translation>Phím tắt mở bảng</translation>
    </message>
    <message>
        <source>Shortcut</source>
        <translation>Phím tắt</translation>
    </message>
    <message>
        <source>Launch &amp; shortcut</source>
        <translation>Khởi chạy &amp; phím tắt</translation>
    </message>
    <message>
        <source>Show</source>
        <translation>Hiển thị</translation>
    </message>
    <message>
        <source>Orange icon when dev RAM ≥</source>
        <translation>Biểu tượng cam khi RAM dev ≥</translation>
    </message>
    <message>
        <source>Menu bar</source>
        <translation>Thanh menu</translation>
    </message>
    <message>
        <source>off</source>
        <translation>tắt</translation>
    </message>
</context>
<context>
    <name>pomarel::HeaderView</name>
    <message>
        <source>Refresh</source>
        <translation>Làm mới</translation>
    </message>
    <message>
        <source>Drag down to detach the panel</source>
        <translation>Kéo xuống để tách bảng</translation>
    </message>
    <message>
        <source>Attach to the menu bar</source>
        <translation>Gắn vào thanh menu</translation>
    </message>
    <message>
        <source>Detach as a floating window</source>
        <translation>Tách thành cửa sổ nổi</translation>
    </message>
</context>
<context>
    <name>pomarel::HistoryProjectTable</name>
    <message>
        <source>Project</source>
        <translation>Dự án</translation>
    </message>
    <message>
        <source>Cost</source>
        <translation>Chi phí</translation>
    </message>
    <message>
        <source>Tokens</source>
        <translation>Token</translation>
    </message>
    <message>
        <source>Share</source>
        <translation>Tỉ lệ</translation>
    </message>
    <message>
        <source>Projects</source>
        <translation>Dự án</translation>
    </message>
</context>
<context>
    <name>pomarel::HistoryView</name>
    <message>
        <source>Export CSV</source>
        <translation>Xuất CSV</translation>
    </message>
    <message>
        <source>Comma-separated values (*.csv)</source>
        <translation>Giá trị phân tách bằng dấu phẩy (*.csv)</translation>
    </message>
    <message>
        <source>Range</source>
        <translation>Khoảng</translation>
    </message>
    <message>
        <source>Export CSV…</source>
        <translation>Xuất CSV…</translation>
    </message>
    <message>
        <source>No usage recorded yet</source>
        <translation>Chưa ghi nhận mức sử dụng nào</translation>
    </message>
    <message>
        <source>Pomarel fills in the last 30 days from your agents&apos; logs, then keeps a daily record.</source>
        <translation>Pomarel điền 30 ngày gần nhất từ nhật ký của agent, rồi ghi lại hằng ngày.</translation>
    </message>
    <message>
        <source>Usage History</source>
        <translation>Lịch sử sử dụng</translation>
    </message>
    <message>
        <source>Other</source>
        <translation>Khác</translation>
    </message>
    <message>
        <source>Projects</source>
        <translation>Dự án</translation>
    </message>
    <message>
        <source>The file could not be written.</source>
        <translation>Không ghi được tệp.</translation>
    </message>
</context>
<context>
    <name>pomarel::HooksSection</name>
    <message>
        <source>Hooks (exact, instant)</source>
        <translation>Hook (chính xác, tức thì)</translation>
    </message>
    <message>
        <source>Agent</source>
        <translation>Agent</translation>
    </message>
    <message>
        <source>Hook snippet</source>
        <translation>Đoạn mã hook</translation>
    </message>
    <message>
        <source>Last event</source>
        <translation>Sự kiện gần nhất</translation>
    </message>
    <message>
        <source>Apply puts the hook in the agent&apos;s config file; new agent sessions pick it up. Claude Code&apos;s hook also lets your phone answer its permissions, questions and plans.</source>
        <translation>Áp dụng sẽ đưa hook vào tệp cấu hình của agent; các phiên agent mới sẽ dùng nó. Hook của Claude Code còn cho điện thoại của bạn trả lời các yêu cầu quyền, câu hỏi và kế hoạch của nó.</translation>
    </message>
    <message>
        <source>Apply merges the hook into the agent&apos;s settings (Claude Code, Codex, Gemini CLI, Antigravity, Droid, Qwen Code, Devin CLI, Junie CLI) or writes Pomarel&apos;s own file (Copilot CLI, opencode, Kilo Code), and keeps the file as it was next to it, ending in .pomarel-backup. The hooks of Antigravity, Qwen Code, Devin CLI, Junie CLI and Copilot CLI only report what the agent does; the phone answers their dialogs, Devin&apos;s aside, with their keys, in a terminal Pomarel can type into. Junie runs hooks only in its Early Access build. The opencode and Kilo Code plugin also hands their permissions and questions to the phone, while the terminal&apos;s dialog stays up. Codex runs a new hook only once you trust it in Codex. A Codex session on Codex&apos;s background server (its default) reports through the server, hook or not, and the phone answers its approvals and questions there. Hermes, Kiro and Aider: copy the snippet into their config file. Other agents have no hooks yet; their status is estimated from CPU.</source>
        <translation>Áp dụng sẽ gộp hook vào thiết lập của agent (Claude Code, Codex, Gemini CLI, Antigravity, Droid, Qwen Code, Devin CLI, Junie CLI) hoặc ghi tệp riêng của Pomarel (Copilot CLI, opencode, Kilo Code), và giữ bản tệp như cũ ngay bên cạnh, có đuôi .pomarel-backup. Hook của Antigravity, Qwen Code, Devin CLI, Junie CLI và Copilot CLI chỉ báo những gì agent làm; điện thoại trả lời hộp thoại của chúng (trừ Devin) bằng chính các phím của chúng, trong một terminal mà Pomarel gõ vào được. Junie chỉ chạy hook trong bản Early Access. Plugin của opencode và Kilo Code cũng chuyển các yêu cầu quyền và câu hỏi của chúng tới điện thoại, trong khi hộp thoại trong terminal vẫn mở. Codex chỉ chạy một hook mới sau khi bạn tin cậy nó trong Codex. Một phiên Codex trên máy chủ nền của Codex (mặc định) báo qua máy chủ đó dù có hook hay không, và điện thoại trả lời các yêu cầu phê duyệt và câu hỏi của nó tại đó. Hermes, Kiro và Aider: hãy chép đoạn mã vào tệp cấu hình của chúng. Các agent khác chưa có hook; trạng thái của chúng được ước đoán từ CPU.</translation>
    </message>
    <message>
        <source>%1 isn&apos;t valid JSON, so Pomarel won&apos;t change it. Fix it, or copy the snippet in by hand.</source>
        <translation>%1 không phải JSON hợp lệ nên Pomarel sẽ không sửa nó. Hãy sửa tệp, hoặc tự chép đoạn mã vào.</translation>
    </message>
    <message>
        <source>%1 can&apos;t be written (it is read-only or has other links), so Pomarel won&apos;t change it. Copy the snippet in by hand.</source>
        <translation>Không ghi được %1 (tệp chỉ đọc hoặc có liên kết khác) nên Pomarel sẽ không sửa nó. Hãy tự chép đoạn mã vào.</translation>
    </message>
    <message>
        <source>Hide</source>
        <translation>Ẩn</translation>
    </message>
    <message>
        <source>View</source>
        <translation>Xem</translation>
    </message>
    <message>
        <source>Copied</source>
        <translation>Đã chép</translation>
    </message>
    <message>
        <source>Copy</source>
        <translation>Chép</translation>
    </message>
    <message>
        <source>Applied</source>
        <translation>Đã áp dụng</translation>
    </message>
    <message>
        <source>Apply</source>
        <translation>Áp dụng</translation>
    </message>
    <message>
        <source>Writes the hook into %1. The file as it was is kept next to it, ending in .pomarel-backup.</source>
        <translation>Ghi hook vào %1. Bản tệp như cũ được giữ ngay bên cạnh, có đuôi .pomarel-backup.</translation>
    </message>
    <message>
        <source>none yet</source>
        <translation>chưa có</translation>
    </message>
    <message>
        <source>Couldn&apos;t write %1: %2</source>
        <translation>Không ghi được %1: %2</translation>
    </message>
    <message>
        <source>%1 is valid JSON but not an object of settings, so Pomarel won&apos;t change it. Fix it, or copy the snippet in by hand.</source>
        <translation>%1 là JSON hợp lệ nhưng không phải một đối tượng cài đặt nên Pomarel sẽ không sửa nó. Hãy sửa tệp, hoặc tự chép đoạn mã vào.</translation>
    </message>
    <message>
        <source>%1 holds hook settings of a shape Pomarel doesn&apos;t know, so it won&apos;t change them. Copy the snippet in by hand.</source>
        <translation>%1 chứa cài đặt hook có dạng Pomarel không biết nên sẽ không sửa chúng. Hãy tự chép đoạn mã vào.</translation>
    </message>
    <message>
        <source>%1 isn&apos;t UTF-8 text, so Pomarel won&apos;t change it. Fix it, or copy the snippet in by hand.</source>
        <translation>%1 không phải văn bản UTF-8 nên Pomarel sẽ không sửa nó. Hãy sửa tệp, hoặc tự chép đoạn mã vào.</translation>
    </message>
    <message>
        <source>%1 is larger than %2 MiB, too large for a settings file, so Pomarel won&apos;t change it.</source>
        <translation>%1 lớn hơn %2 MiB, quá lớn đối với một tệp cài đặt, nên Pomarel sẽ không sửa nó.</translation>
    </message>
    <message>
        <source>%1 isn&apos;t a regular file (it is a FIFO, a device, a folder or a socket), so Pomarel won&apos;t read or change it.</source>
        <translation>%1 không phải tệp thường (đó là FIFO, thiết bị, thư mục hoặc socket), nên Pomarel sẽ không đọc hay sửa nó.</translation>
    </message>
    <message>
        <source>%1 changed while Pomarel was reading it; it looks again when the other program is done.</source>
        <translation>%1 đã thay đổi trong lúc Pomarel đang đọc; Pomarel sẽ xem lại khi chương trình kia ghi xong.</translation>
    </message>
    <message>
        <source>%1 is a symbolic link in another user&apos;s folder; run as root, Pomarel doesn&apos;t follow it.</source>
        <translation>%1 là liên kết tượng trưng trong thư mục của người dùng khác; khi chạy với quyền root, Pomarel không đi theo nó.</translation>
    </message>
    <message>
        <source>Pomarel can&apos;t read %1, so it won&apos;t change it. Copy the snippet in by hand.</source>
        <translation>Pomarel không đọc được %1 nên sẽ không sửa nó. Hãy tự chép đoạn mã vào.</translation>
    </message>
</context>
<context>
    <name>pomarel::HotKeyRecorder</name>
    <message>
        <source>Press a shortcut…</source>
        <translation>Nhấn một phím tắt…</translation>
    </message>
</context>
<context>
    <name>pomarel::LeftoverPill</name>
    <message>
        <source>idle</source>
        <translation>nhàn rỗi</translation>
    </message>
</context>
<context>
    <name>pomarel::LimitGauge</name>
    <message>
        <source>Resets %1</source>
        <translation>Đặt lại %1</translation>
    </message>
    <message>
        <source>At the current pace it resets before it fills up.</source>
        <translation>Với nhịp hiện tại, hạn mức sẽ được đặt lại trước khi đầy.</translation>
    </message>
    <message>
        <source>At the pace of the last 30 minutes.</source>
        <translation>Theo nhịp của 30 phút vừa qua.</translation>
    </message>
    <message>
        <source>full in ~%1</source>
        <translation>đầy sau ~%1</translation>
    </message>
</context>
<context>
    <name>pomarel::MenuBarExtra</name>
    <message>
        <source>Quit</source>
        <translation>Thoát</translation>
    </message>
</context>
<context>
    <name>pomarel::MobileBridge</name>
    <message>
        <source>Couldn&apos;t save the phone connection&apos;s state. Check the disk, then unpair and pair again if it goes on.</source>
        <translation>Không lưu được trạng thái kết nối điện thoại. Hãy kiểm tra ổ đĩa, rồi huỷ ghép đôi và ghép lại nếu lỗi vẫn còn.</translation>
    </message>
    <message>
        <source>The phone stopped accepting notifications. Open the Pomarel app on it.</source>
        <translation>Điện thoại đã ngừng nhận thông báo. Hãy mở ứng dụng Pomarel trên điện thoại.</translation>
    </message>
    <message>
        <source>The relay no longer knows this phone. Unpair it and pair again.</source>
        <translation>Máy chủ relay không còn nhận ra điện thoại này. Hãy huỷ ghép đôi rồi ghép lại.</translation>
    </message>
    <message>
        <source>It asks a question or a plan, or something Pomarel can&apos;t tell is a permission prompt. Answer it on this computer.</source>
        <translation>Nó hỏi một câu hỏi hoặc một kế hoạch, hoặc một điều Pomarel không chắc là hộp xin quyền. Hãy trả lời trên máy tính này.</translation>
    </message>
    <message>
        <source>Refused</source>
        <translation>Đã từ chối</translation>
    </message>
    <message>
        <source>A phone tried to answer %1 — refused</source>
        <translation>Một điện thoại đã thử trả lời %1 — đã từ chối</translation>
    </message>
    <message>
        <source>Phone prompt to %1 failed</source>
        <translation>Lời nhắn từ điện thoại tới %1 không thành công</translation>
    </message>
    <message>
        <source>Phone sent a prompt to %1</source>
        <translation>Điện thoại đã gửi lời nhắn tới %1</translation>
    </message>
    <message>
        <source>Sign in to your Pomarel account first (Settings → Account).</source>
        <translation>Hãy đăng nhập tài khoản Pomarel trước (Cài đặt → Tài khoản).</translation>
    </message>
    <message>
        <source>Too many requests. Try again in a few minutes.</source>
        <translation>Quá nhiều yêu cầu. Hãy thử lại sau vài phút.</translation>
    </message>
    <message>
        <source>The relay refused the request (%1 %2).</source>
        <translation>Máy chủ relay đã từ chối yêu cầu (%1 %2).</translation>
    </message>
    <message>
        <source>Can&apos;t reach the Pomarel relay. Check your connection.</source>
        <translation>Không kết nối được máy chủ relay của Pomarel. Hãy kiểm tra kết nối.</translation>
    </message>
    <message>
        <source>Couldn&apos;t make the keys for pairing. Try again.</source>
        <translation>Không tạo được khoá để ghép đôi. Hãy thử lại.</translation>
    </message>
    <message>
        <source>Lost the connection to the relay. Try pairing again.</source>
        <translation>Mất kết nối tới máy chủ relay. Hãy thử ghép đôi lại.</translation>
    </message>
    <message>
        <source>Couldn&apos;t save the pairing in the keychain.</source>
        <translation>Không lưu được thông tin ghép đôi vào kho khoá.</translation>
    </message>
    <message>
        <source>This computer lost the phone connection&apos;s saved state, so the phone can&apos;t be used safely until it is paired again. Choose Pair Again to pair it anew.</source>
        <translation>Máy tính này đã mất trạng thái đã lưu của kết nối điện thoại, nên không thể dùng điện thoại an toàn cho đến khi ghép đôi lại. Hãy chọn Ghép đôi lại để ghép đôi mới.</translation>
    </message>
    <message>
        <source>The keychain didn&apos;t answer, so Pomarel can&apos;t tell yet whether a phone is paired. It keeps trying; unlock the keychain if it is locked.</source>
        <translation>Kho khoá không phản hồi, nên Pomarel chưa biết có điện thoại nào đã được ghép đôi hay chưa. Pomarel vẫn tiếp tục thử; hãy mở khoá kho khoá nếu nó đang bị khoá.</translation>
    </message>
</context>
<context>
    <name>pomarel::MobileSettingsPage</name>
    <message>
        <source>A notification then says what the agent asks or did — the command, the question, the plan&apos;s first line or its last message — titled with the task and branch. It can show on the lock screen. Off, it names the agent and its status only.</source>
        <translation>Khi đó thông báo sẽ nói agent hỏi gì hoặc đã làm gì — lệnh, câu hỏi, dòng đầu của kế hoạch hoặc tin nhắn cuối — với tiêu đề là việc và nhánh. Thông báo có thể hiện trên màn hình khoá. Khi tắt, thông báo chỉ nêu tên agent và trạng thái của nó.</translation>
    </message>
    <message>
        <source>A task title sums up what you asked the agent, so it stays on this computer unless you turn this on. It then shows in the phone app, never in a notification.</source>
        <translation>Tiêu đề việc tóm tắt điều bạn yêu cầu agent, nên nó chỉ ở trên máy tính này trừ khi bạn bật mục này. Khi đó nó hiện trong ứng dụng trên điện thoại, không bao giờ trong thông báo.</translation>
    </message>
    <message>
        <source>Allow prompts from the phone</source>
        <translation>Cho phép gửi lời nhắn từ điện thoại</translation>
    </message>
    <message>
        <source>Allow replies from the phone</source>
        <translation>Cho phép trả lời từ điện thoại</translation>
    </message>
    <message>
        <source>Allow stopping dev servers from the phone</source>
        <translation>Cho phép dừng máy chủ dev từ điện thoại</translation>
    </message>
    <message>
        <source>Allowed</source>
        <translation>Đã cho phép</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Huỷ</translation>
    </message>
    <message>
        <source>Everything is end-to-end encrypted between this computer and your phone; the relay only passes sealed messages along.</source>
        <translation>Mọi thứ được mã hoá đầu cuối giữa máy tính này và điện thoại của bạn; máy chủ relay chỉ chuyển tiếp các tin nhắn đã niêm phong.</translation>
    </message>
    <message>
        <source>Everything is off until you turn it on.</source>
        <translation>Mọi thứ đều tắt cho đến khi bạn bật.</translation>
    </message>
    <message>
        <source>From the phone</source>
        <translation>Từ điện thoại</translation>
    </message>
    <message>
        <source>Get a notification on your phone (iPhone or Android) when an agent finishes or needs you, see every agent at a glance, and answer from it.</source>
        <translation>Nhận thông báo trên điện thoại (iPhone hoặc Android) khi agent làm xong hoặc cần bạn, xem mọi agent trong nháy mắt, và trả lời từ đó.</translation>
    </message>
    <message>
        <source>Notifications</source>
        <translation>Thông báo</translation>
    </message>
    <message>
        <source>Pair Phone…</source>
        <translation>Ghép đôi điện thoại…</translation>
    </message>
    <message>
        <source>Pair Again…</source>
        <translation>Ghép đôi lại…</translation>
    </message>
    <message>
        <source>Paired %1</source>
        <translation>Đã ghép đôi %1</translation>
    </message>
    <message>
        <source>Phone</source>
        <translation>Điện thoại</translation>
    </message>
    <message>
        <source>Recent replies and prompts</source>
        <translation>Câu trả lời và lời nhắn gần đây</translation>
    </message>
    <message>
        <source>Replies answer an agent&apos;s permission prompt from the phone: the agent&apos;s Orca terminal gets the key its dialog takes to allow or to deny, only while the agent waits on that very prompt; nothing else is typed. With Pomarel&apos;s Claude Code hook, the phone also answers its permissions, questions and plans, in any terminal; through Codex&apos;s background server, Codex&apos;s command and edit approvals and its questions. Each one shows up here and as a notification.</source>
        <translation>Trả lời từ điện thoại sẽ đáp hộp xin quyền của agent: terminal Orca của agent nhận phím mà hộp thoại dùng để cho phép hoặc từ chối, chỉ khi agent đang chờ đúng hộp xin quyền đó; không gõ gì khác. Với hook Claude Code của Pomarel, điện thoại còn trả lời các yêu cầu quyền, câu hỏi và kế hoạch của nó trong mọi terminal; qua máy chủ nền của Codex, điện thoại trả lời các yêu cầu phê duyệt lệnh, chỉnh sửa và câu hỏi của Codex. Mỗi lần trả lời đều hiện ở đây và thành một thông báo.</translation>
    </message>
    <message>
        <source>Show all (%1)</source>
        <translation>Xem tất cả (%1)</translation>
    </message>
    <message>
        <source>Show conversations on the phone</source>
        <translation>Hiện hội thoại trên điện thoại</translation>
    </message>
    <message>
        <source>Show details in notifications</source>
        <translation>Hiện chi tiết trong thông báo</translation>
    </message>
    <message>
        <source>Show fewer</source>
        <translation>Hiện ít hơn</translation>
    </message>
    <message>
        <source>Show task titles on the phone</source>
        <translation>Hiện tiêu đề việc trên điện thoại</translation>
    </message>
    <message>
        <source>Show usage history on the phone</source>
        <translation>Hiện lịch sử sử dụng trên điện thoại</translation>
    </message>
    <message>
        <source>The phone can then read what you and a Claude Code agent wrote, sealed from this computer to your phone, and kept on neither the relay nor the phone.</source>
        <translation>Khi đó điện thoại có thể đọc những gì bạn và agent Claude Code đã viết, được niêm phong từ máy tính này tới điện thoại, và không lưu trên máy chủ relay lẫn điện thoại.</translation>
    </message>
    <message>
        <source>The phone can then show your usage history: cost, tokens and the time agents waited for you, day by day, with your project and model names. It is sent sealed from this computer to your phone, and kept on neither the relay nor the phone&apos;s storage.</source>
        <translation>Khi đó điện thoại có thể hiện lịch sử sử dụng của bạn: chi phí, token và thời gian agent chờ bạn, theo từng ngày, kèm tên dự án và mô hình. Dữ liệu được gửi đã niêm phong từ máy tính này tới điện thoại, và không lưu trên máy chủ relay lẫn bộ nhớ của điện thoại.</translation>
    </message>
    <message>
        <source>The phone stops getting notifications from this computer until you pair it again.</source>
        <translation>Điện thoại sẽ ngừng nhận thông báo từ máy tính này cho đến khi bạn ghép đôi lại.</translation>
    </message>
    <message>
        <source>The phone&apos;s Ports tab can then stop one dev server at a time, after a confirmation and a Face ID or passcode check. Never databases, containers, agents or other apps, and never a force quit. Each stop shows up as a notification and under Recent actions.</source>
        <translation>Khi đó thẻ Cổng trên điện thoại có thể dừng từng máy chủ dev một, sau khi xác nhận và kiểm tra Face ID hoặc mật mã. Không bao giờ dừng cơ sở dữ liệu, container, agent hay ứng dụng khác, và không bao giờ buộc dừng. Mỗi lần dừng hiện thành một thông báo và trong Thao tác gần đây.</translation>
    </message>
    <message>
        <source>Unpair</source>
        <translation>Huỷ ghép đôi</translation>
    </message>
    <message>
        <source>Unpair “%1”?</source>
        <translation>Huỷ ghép đôi “%1”?</translation>
    </message>
    <message>
        <source>What you type on the phone is pasted into the agent&apos;s terminal and sent: in Orca and tmux, up to 8,000 bytes, slash commands included, never shell (!) commands, and never while the agent asks a question. Each prompt shows up here and as a notification. Needs conversations on the phone.</source>
        <translation>Những gì bạn gõ trên điện thoại được dán vào terminal của agent và gửi đi: trong Orca và tmux, tối đa 8.000 byte, kể cả lệnh gạch chéo, không bao giờ là lệnh shell (!), và không bao giờ trong lúc agent đang hỏi. Mỗi lời nhắn hiện ở đây và thành một thông báo. Cần bật hội thoại trên điện thoại.</translation>
    </message>
    <message>
        <source>Answers in Orca, tmux, GNU screen, Zellij, WezTerm and kitty</source>
        <translation>Trả lời trong Orca, tmux, GNU screen, Zellij, WezTerm và kitty</translation>
    </message>
    <message>
        <source>Where no hook takes the answer, the phone&apos;s answer is typed as the keys the agent&apos;s dialog takes, once the screen shows that very dialog: in Orca, tmux, GNU screen, Zellij, WezTerm and kitty (with remote control on), for Claude Code, Gemini CLI, Hermes and Codex. GNU screen gets digits, Return, Esc, Tab and the arrow keys only, never text. Other terminals (GNOME Terminal, Konsole, Alacritty, editors&apos; terminals) can&apos;t be answered: run the agent in tmux there.</source>
        <translation>Khi không có hook nhận câu trả lời, câu trả lời từ điện thoại được gõ thành các phím mà hộp thoại của agent dùng, ngay khi màn hình hiện đúng hộp thoại đó: trong Orca, tmux, GNU screen, Zellij, WezTerm và kitty (khi bật điều khiển từ xa), cho Claude Code, Gemini CLI, Hermes và Codex. GNU screen chỉ nhận chữ số, Return, Esc, Tab và các phím mũi tên, không bao giờ nhận văn bản. Các terminal khác (GNOME Terminal, Konsole, Alacritty, terminal của trình soạn thảo) không trả lời được: hãy chạy agent trong tmux ở đó.</translation>
    </message>
</context>
<context>
    <name>pomarel::OverlayButtons</name>
    <message>
        <source>Cancel</source>
        <translation>Huỷ</translation>
    </message>
</context>
<context>
    <name>pomarel::PairingSheet</name>
    <message>
        <source>Cancel</source>
        <translation>Huỷ</translation>
    </message>
    <message>
        <source>Copy Code</source>
        <translation>Chép mã</translation>
    </message>
    <message>
        <source>Don&apos;t Pair</source>
        <translation>Không ghép đôi</translation>
    </message>
    <message>
        <source>Only continue if this is the phone you just scanned the code with.</source>
        <translation>Chỉ tiếp tục nếu đây là chiếc điện thoại bạn vừa dùng để quét mã.</translation>
    </message>
    <message>
        <source>Pair</source>
        <translation>Ghép đôi</translation>
    </message>
    <message>
        <source>Pair Phone</source>
        <translation>Ghép đôi điện thoại</translation>
    </message>
    <message>
        <source>Pair “%1”?</source>
        <translation>Ghép đôi “%1”?</translation>
    </message>
    <message>
        <source>Pairing</source>
        <translation>Đang ghép đôi</translation>
    </message>
    <message>
        <source>Pairing QR code</source>
        <translation>Mã QR ghép đôi</translation>
    </message>
    <message>
        <source>Scan with the Pomarel app on your phone</source>
        <translation>Quét bằng ứng dụng Pomarel trên điện thoại</translation>
    </message>
    <message>
        <source>The code works once, for 5 minutes.</source>
        <translation>Mã chỉ dùng được một lần, trong 5 phút.</translation>
    </message>
    <message>
        <source>Waiting for your phone…</source>
        <translation>Đang chờ điện thoại của bạn…</translation>
    </message>
</context>
<context>
    <name>pomarel::PanelFooter</name>
    <message>
        <source>Usage history</source>
        <translation>Lịch sử sử dụng</translation>
    </message>
    <message>
        <source>Recent actions</source>
        <translation>Thao tác gần đây</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Cài đặt</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>Thoát</translation>
    </message>
    <message>
        <source>Keeping the computer awake while an agent works</source>
        <translation>Đang giữ máy tính thức khi có agent làm việc</translation>
    </message>
</context>
<context>
    <name>pomarel::PanelTabBar</name>
    <message>
        <source>Tabs</source>
        <translation>Thẻ</translation>
    </message>
</context>
<context>
    <name>pomarel::PanelView</name>
    <message>
        <source>Stop %1?</source>
        <translation>Dừng %1?</translation>
    </message>
</context>
<context>
    <name>pomarel::PhoneAnswers</name>
    <message>
        <source>Allowed</source>
        <translation>Đã cho phép</translation>
    </message>
    <message>
        <source>Always allowed</source>
        <translation>Luôn cho phép</translation>
    </message>
    <message>
        <source>Denied: %1</source>
        <translation>Đã từ chối: %1</translation>
    </message>
    <message>
        <source>Denied</source>
        <translation>Đã từ chối</translation>
    </message>
    <message>
        <source>Approved the plan</source>
        <translation>Đã duyệt kế hoạch</translation>
    </message>
    <message>
        <source>Kept planning: %1</source>
        <translation>Tiếp tục lập kế hoạch: %1</translation>
    </message>
    <message>
        <source>Phone answered %1</source>
        <translation>Điện thoại đã trả lời %1</translation>
    </message>
</context>
<context>
    <name>pomarel::PhoneReplies</name>
    <message>
        <source>Orca not found</source>
        <translation>Không tìm thấy Orca</translation>
    </message>
    <message>
        <source>Allowed</source>
        <translation>Đã cho phép</translation>
    </message>
    <message>
        <source>Denied</source>
        <translation>Đã từ chối</translation>
    </message>
    <message>
        <source>Phone reply to %1 failed</source>
        <translation>Câu trả lời từ điện thoại tới %1 không thành công</translation>
    </message>
    <message>
        <source>Phone replied to %1</source>
        <translation>Điện thoại đã gửi câu trả lời tới %1</translation>
    </message>
</context>
<context>
    <name>pomarel::PhoneStops</name>
    <message>
        <source>Phone couldn&apos;t stop %1</source>
        <translation>Điện thoại không dừng được %1</translation>
    </message>
    <message>
        <source>Phone stopped %1</source>
        <translation>Điện thoại đã dừng %1</translation>
    </message>
</context>
<context>
    <name>pomarel::PortMonitor</name>
    <message>
        <source>docker %1 failed</source>
        <translation>docker %1 thất bại</translation>
    </message>
    <message>
        <source>Resumed %1</source>
        <translation>Đã cho chạy tiếp %1</translation>
    </message>
    <message>
        <source>No longer over today&apos;s budget for %1.</source>
        <translation>Không còn vượt ngân sách hôm nay của %1.</translation>
    </message>
    <message>
        <source>Budget · %1</source>
        <translation>Ngân sách · %1</translation>
    </message>
    <message>
        <source>%1 of today&apos;s budget used.</source>
        <translation>Đã dùng %1 ngân sách hôm nay.</translation>
    </message>
    <message>
        <source>Today&apos;s budget is used up (%1).</source>
        <translation>Đã dùng hết ngân sách hôm nay (%1).</translation>
    </message>
    <message>
        <source>Paused %1</source>
        <translation>Đã tạm dừng %1</translation>
    </message>
    <message>
        <source>Over today&apos;s budget for %1.</source>
        <translation>Đã vượt ngân sách hôm nay của %1.</translation>
    </message>
</context>
<context>
    <name>pomarel::PortRowView</name>
    <message numerus="yes">
        <source>Stop %n dev process in %1?</source>
        <translation>
            <numerusform>Dừng %n tiến trình dev trong %1?</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Stop %n dev processes in %1?</source>
        <translation>
            <numerusform>Dừng %n tiến trình dev trong %1?</numerusform>
        </translation>
    </message>
    <message>
        <source>Click to open http://localhost:%1</source>
        <translation>Bấm để mở http://localhost:%1</translation>
    </message>
    <message>
        <source>ports %1</source>
        <translation>cổng %1</translation>
    </message>
    <message>
        <source>Open http://localhost:%1</source>
        <translation>Mở http://localhost:%1</translation>
    </message>
    <message>
        <source>Stop (SIGTERM) · Alt-click: SIGKILL</source>
        <translation>Dừng (SIGTERM) · Alt+bấm: SIGKILL</translation>
    </message>
    <message>
        <source>Another user&apos;s process — not permitted</source>
        <translation>Tiến trình của người dùng khác — không được phép</translation>
    </message>
    <message>
        <source>Stop (SIGTERM)</source>
        <translation>Dừng (SIGTERM)</translation>
    </message>
    <message>
        <source>Force Kill (SIGKILL)</source>
        <translation>Buộc dừng (SIGKILL)</translation>
    </message>
    <message>
        <source>Stop the whole process group</source>
        <translation>Dừng cả nhóm tiến trình</translation>
    </message>
    <message>
        <source>Stop all dev processes in %1 (%2)</source>
        <translation>Dừng mọi tiến trình dev trong %1 (%2)</translation>
    </message>
    <message>
        <source>Open localhost:%1</source>
        <translation>Mở localhost:%1</translation>
    </message>
    <message>
        <source>Copy PID</source>
        <translation>Chép PID</translation>
    </message>
    <message>
        <source>Open in %1</source>
        <translation>Mở bằng %1</translation>
    </message>
    <message>
        <source>Show in file manager</source>
        <translation>Hiện trong trình quản lý tệp</translation>
    </message>
    <message numerus="yes">
        <source>%n open connection to this process</source>
        <translation>
            <numerusform>%n kết nối đang mở tới tiến trình này</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n open connections to this process</source>
        <translation>
            <numerusform>%n kết nối đang mở tới tiến trình này</numerusform>
        </translation>
    </message>
    <message>
        <source>Click to dismiss</source>
        <translation>Bấm để bỏ qua</translation>
    </message>
    <message>
        <source>Open</source>
        <translation>Mở</translation>
    </message>
    <message>
        <source>Open in browser</source>
        <translation>Mở trong trình duyệt</translation>
    </message>
    <message>
        <source>Force</source>
        <translation>Buộc dừng</translation>
    </message>
    <message>
        <source>Still running after SIGTERM — send SIGKILL</source>
        <translation>Vẫn chạy sau SIGTERM — gửi SIGKILL</translation>
    </message>
    <message>
        <source>Stopping</source>
        <translation>Đang dừng</translation>
    </message>
    <message>
        <source>Opens this port in the browser</source>
        <translation>Mở cổng này trong trình duyệt</translation>
    </message>
    <message>
        <source>Dismiss the error</source>
        <translation>Bỏ qua lỗi</translation>
    </message>
</context>
<context>
    <name>pomarel::PortSectionHeader</name>
    <message>
        <source>Expanded</source>
        <translation>Đã mở rộng</translation>
    </message>
    <message>
        <source>Collapsed</source>
        <translation>Đã thu gọn</translation>
    </message>
</context>
<context>
    <name>pomarel::PortsHeaderView</name>
    <message>
        <source>Clean up (%1)</source>
        <translation>Dọn dẹp (%1)</translation>
    </message>
    <message>
        <source> · %1 RAM</source>
        <translation> · %1 RAM</translation>
    </message>
    <message numerus="yes">
        <source>%n idle</source>
        <translation>
            <numerusform>%n nhàn rỗi</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n orphaned</source>
        <translation>
            <numerusform>%n mồ côi</numerusform>
        </translation>
    </message>
    <message>
        <source> left behind</source>
        <translation> còn sót lại</translation>
    </message>
    <message>
        <source>Their terminal, agent or folder is gone</source>
        <translation>Terminal, agent hoặc thư mục của chúng không còn</translation>
    </message>
</context>
<context>
    <name>pomarel::PortsPanel</name>
    <message>
        <source>Search ports, names, folders…</source>
        <translation>Tìm cổng, tên, thư mục…</translation>
    </message>
    <message>
        <source>Can&apos;t read the port list</source>
        <translation>Không đọc được danh sách cổng</translation>
    </message>
    <message>
        <source>No open ports</source>
        <translation>Không có cổng nào mở</translation>
    </message>
    <message>
        <source>No matches</source>
        <translation>Không có kết quả</translation>
    </message>
</context>
<context>
    <name>pomarel::PortsSettingsPage</name>
    <message>
        <source>Open folders with</source>
        <translation>Mở thư mục bằng</translation>
    </message>
    <message>
        <source>Idle after</source>
        <translation>Nhàn rỗi sau</translation>
    </message>
    <message>
        <source>Dev servers</source>
        <translation>Máy chủ dev</translation>
    </message>
    <message>
        <source>Dev servers with no connections and no CPU for this long are tagged “idle”.</source>
        <translation>Máy chủ dev không có kết nối và không dùng CPU trong khoảng này được gắn nhãn “nhàn rỗi”.</translation>
    </message>
    <message>
        <source>%1 h</source>
        <translation>%1 giờ</translation>
    </message>
</context>
<context>
    <name>pomarel::RecentActionsOverlay</name>
    <message>
        <source>Done</source>
        <translation>Xong</translation>
    </message>
    <message>
        <source>Recent actions</source>
        <translation>Thao tác gần đây</translation>
    </message>
    <message>
        <source>Stopped</source>
        <translation>Đã dừng</translation>
    </message>
    <message>
        <source>Still running</source>
        <translation>Vẫn đang chạy</translation>
    </message>
    <message>
        <source>Failed</source>
        <translation>Thất bại</translation>
    </message>
    <message>
        <source>No actions yet</source>
        <translation>Chưa có thao tác nào</translation>
    </message>
</context>
<context>
    <name>pomarel::RosterBar</name>
    <message>
        <source>Agents by status</source>
        <translation>Agent theo trạng thái</translation>
    </message>
    <message>
        <source>%1, filter</source>
        <translation>%1, bộ lọc</translation>
    </message>
</context>
<context>
    <name>pomarel::SearchField</name>
    <message>
        <source>Clear the search</source>
        <translation>Xoá nội dung tìm</translation>
    </message>
</context>
<context>
    <name>pomarel::SettingsPlaceholderPage</name>
    <message>
        <source>Language, appearance, launch at login, the panel&apos;s shortcut and what the tray icon shows.</source>
        <translation>Ngôn ngữ, giao diện, khởi chạy khi đăng nhập, phím tắt của bảng và nội dung biểu tượng khay hiển thị.</translation>
    </message>
    <message>
        <source>The editor that opens project folders and when a dev server counts as idle.</source>
        <translation>Trình soạn thảo mở thư mục dự án và khi nào máy chủ dev được coi là nhàn rỗi.</translation>
    </message>
    <message>
        <source>Keeping the computer awake, notices when an agent finishes, the jump shortcut, custom agents and hooks.</source>
        <translation>Giữ máy tính thức, thông báo khi agent làm xong, phím tắt chuyển tới agent, agent tự thêm và hook.</translation>
    </message>
    <message>
        <source>Daily budgets per project and the usage history.</source>
        <translation>Ngân sách hằng ngày theo dự án và lịch sử sử dụng.</translation>
    </message>
    <message>
        <source>Pairing your phone, and what it may see and answer.</source>
        <translation>Ghép đôi điện thoại, và những gì nó được xem và trả lời.</translation>
    </message>
    <message>
        <source>Sharing daily totals with your team, and a shared Claude plan.</source>
        <translation>Chia sẻ tổng số hằng ngày với nhóm, và một gói Claude dùng chung.</translation>
    </message>
    <message>
        <source>Signing in to your account.</source>
        <translation>Đăng nhập vào tài khoản của bạn.</translation>
    </message>
    <message>
        <source>These settings are not in this version yet.</source>
        <translation>Phiên bản này chưa có các cài đặt này.</translation>
    </message>
</context>
<context>
    <name>pomarel::SettingsRail</name>
    <message>
        <source>Settings sections</source>
        <translation>Các mục cài đặt</translation>
    </message>
</context>
<context>
    <name>pomarel::SettingsWindow</name>
    <message>
        <source>Settings</source>
        <translation>Cài đặt</translation>
    </message>
</context>
<context>
    <name>pomarel::SharedPlanSettings</name>
    <message>
        <source>Can&apos;t reach the Pomarel server. Check your connection.</source>
        <translation>Không kết nối được máy chủ Pomarel. Hãy kiểm tra kết nối.</translation>
    </message>
    <message>
        <source>Wraps your Claude Code status line in ~/.claude/settings.json; the file as it was is kept next to it, ending in .pomarel-backup. It sends this computer&apos;s session cost at API list price, a hashed session id and the plan&apos;s weekly %.</source>
        <translation>Bọc dòng trạng thái Claude Code của bạn trong ~/.claude/settings.json; bản tệp như cũ được giữ ngay bên cạnh, có đuôi .pomarel-backup. Nó gửi chi phí phiên của máy tính này theo giá niêm yết API, mã phiên đã băm và % theo tuần của gói.</translation>
    </message>
    <message>
        <source>Install the reporter for %1</source>
        <translation>Cài bộ báo cáo cho %1</translation>
    </message>
    <message>
        <source>The token is shown only now. Send it privately.</source>
        <translation>Token chỉ hiện lúc này. Hãy gửi nó một cách riêng tư.</translation>
    </message>
    <message>
        <source>Copy Instructions</source>
        <translation>Chép hướng dẫn</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Đóng</translation>
    </message>
    <message>
        <source>Copied</source>
        <translation>Đã chép</translation>
    </message>
    <message>
        <source>Stop %1&apos;s reports and delete what they reported?</source>
        <translation>Dừng báo cáo của %1 và xoá những gì đã báo cáo?</translation>
    </message>
    <message>
        <source>Stop %1&apos;s reports?</source>
        <translation>Dừng báo cáo của %1?</translation>
    </message>
    <message>
        <source>This week&apos;s estimates change.</source>
        <translation>Ước tính của tuần này sẽ thay đổi.</translation>
    </message>
    <message>
        <source>Shared Claude plan</source>
        <translation>Gói Claude dùng chung</translation>
    </message>
    <message>
        <source>Add</source>
        <translation>Thêm</translation>
    </message>
    <message>
        <source>Name, e.g. Sam</source>
        <translation>Tên, ví dụ Sam</translation>
    </message>
    <message>
        <source>Name</source>
        <translation>Tên</translation>
    </message>
    <message>
        <source>Each person&apos;s Claude Code status line sends its session cost and the plan&apos;s weekly % — never prompts, folders or files.</source>
        <translation>Dòng trạng thái Claude Code của mỗi người gửi chi phí phiên và % theo tuần của gói — không bao giờ gửi lời nhắn, thư mục hay tệp.</translation>
    </message>
    <message>
        <source>Each person installs a small reporter that wraps their Claude Code status line: it still shows as before, and every few minutes it sends a SHA-256 hash of the session id, the session&apos;s cost at API list price, and the plan&apos;s weekly % with its reset time. Never prompts, code, folder or file names. Nothing is sent while another Claude account is signed in to Claude Code, and you see when each person last reported. The shares are estimates: Pomarel learns from the plan&apos;s own readings how much of the week a dollar at list price uses. Until it has seen enough of the week the figures are preliminary, and the weekly % is split by cost over the people who report. &quot;Unaccounted&quot; is what no reporter covers: chat in Claude&apos;s web app, claude -p runs, and anyone without the reporter. A project&apos;s own statusLine setting replaces the reporter inside that project, and while any status line is set Claude Code hides most of its footer hints. To report from a second computer of yours, add it as a person.</source>
        <translation>Mỗi người cài một bộ báo cáo nhỏ bọc dòng trạng thái Claude Code của họ: dòng trạng thái vẫn hiện như trước, và cứ vài phút bộ báo cáo gửi bản băm SHA-256 của mã phiên, chi phí của phiên theo giá niêm yết API, và % theo tuần của gói cùng thời điểm đặt lại. Không bao giờ gửi lời nhắn, mã nguồn, tên thư mục hay tên tệp. Không gửi gì khi Claude Code đang đăng nhập một tài khoản Claude khác, và bạn thấy lần cuối mỗi người báo cáo. Phần chia là ước tính: Pomarel học từ chính số đo của gói xem một đô la theo giá niêm yết dùng hết bao nhiêu phần của tuần. Cho đến khi thấy đủ dữ liệu của tuần, các con số là sơ bộ, và % theo tuần được chia theo chi phí cho những người có báo cáo. &quot;Chưa tính&quot; là phần không bộ báo cáo nào ghi nhận: trò chuyện trên ứng dụng web của Claude, các lần chạy claude -p, và bất kỳ ai không có bộ báo cáo. Thiết lập statusLine riêng của một dự án sẽ thay bộ báo cáo trong dự án đó, và khi có bất kỳ dòng trạng thái nào, Claude Code ẩn gần hết gợi ý ở chân trang. Để báo cáo từ một máy tính thứ hai của bạn, hãy thêm nó như một người.</translation>
    </message>
    <message>
        <source>Sign In…</source>
        <translation>Đăng nhập…</translation>
    </message>
    <message>
        <source>Sign in to split a shared Claude plan by person.</source>
        <translation>Hãy đăng nhập để chia gói Claude dùng chung theo từng người.</translation>
    </message>
    <message>
        <source>This computer</source>
        <translation>Máy tính này</translation>
    </message>
    <message>
        <source>Apply</source>
        <translation>Áp dụng</translation>
    </message>
    <message>
        <source>Update</source>
        <translation>Cập nhật</translation>
    </message>
    <message>
        <source>Remove</source>
        <translation>Xoá</translation>
    </message>
    <message>
        <source>Puts your previous Claude Code status line back and deletes this computer&apos;s reporter and its token.</source>
        <translation>Đặt lại dòng trạng thái Claude Code trước đây của bạn, rồi xoá bộ báo cáo của máy tính này cùng token của nó.</translation>
    </message>
    <message>
        <source>~/.claude/settings.json isn&apos;t valid JSON, so Pomarel won&apos;t change it. Fix it, then try again.</source>
        <translation>~/.claude/settings.json không phải JSON hợp lệ nên Pomarel sẽ không sửa nó. Hãy sửa tệp rồi thử lại.</translation>
    </message>
    <message>
        <source>Revoke %1&apos;s reporter</source>
        <translation>Thu hồi bộ báo cáo của %1</translation>
    </message>
    <message>
        <source>Revoke</source>
        <translation>Thu hồi</translation>
    </message>
    <message>
        <source>Revoke and Delete Their Figures</source>
        <translation>Thu hồi và xoá số liệu của họ</translation>
    </message>
    <message>
        <source>Revoke and Delete</source>
        <translation>Thu hồi và xoá</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Huỷ</translation>
    </message>
</context>
<context>
    <name>pomarel::SharedPlanStore</name>
    <message>
        <source>%1 ago</source>
        <translation>%1 trước</translation>
    </message>
    <message>
        <source>/usr/bin/jq isn&apos;t available, so settings.json can&apos;t be edited safely.</source>
        <translation>Không có /usr/bin/jq nên không thể sửa settings.json một cách an toàn.</translation>
    </message>
    <message>
        <source>A plan can be shared with up to 20 people. Revoke someone first.</source>
        <translation>Một gói chỉ chia sẻ được cho tối đa 20 người. Hãy thu hồi một người trước.</translation>
    </message>
    <message>
        <source>Couldn&apos;t run the status line installer.</source>
        <translation>Không chạy được trình cài dòng trạng thái.</translation>
    </message>
    <message>
        <source>Install on a computer, in a terminal:</source>
        <translation>Cài trên một máy tính, trong terminal:</translation>
    </message>
    <message>
        <source>Installed · no report for %1</source>
        <translation>Đã cài · không có báo cáo trong %1</translation>
    </message>
    <message>
        <source>Installed · no report yet</source>
        <translation>Đã cài · chưa có báo cáo</translation>
    </message>
    <message>
        <source>Last report %1</source>
        <translation>Báo cáo gần nhất %1</translation>
    </message>
    <message>
        <source>No report yet</source>
        <translation>Chưa có báo cáo</translation>
    </message>
    <message>
        <source>Off</source>
        <translation>Tắt</translation>
    </message>
    <message>
        <source>Reporting · last report %1</source>
        <translation>Đang báo cáo · báo cáo gần nhất %1</translation>
    </message>
    <message>
        <source>Set up by another Pomarel account</source>
        <translation>Được thiết lập bởi một tài khoản Pomarel khác</translation>
    </message>
    <message>
        <source>Sign in to Claude Code first: run claude, then /login.</source>
        <translation>Hãy đăng nhập Claude Code trước: chạy claude, rồi /login.</translation>
    </message>
    <message>
        <source>The installer didn&apos;t accept the reporter&apos;s token. Try again.</source>
        <translation>Trình cài không chấp nhận token của bộ báo cáo. Hãy thử lại.</translation>
    </message>
    <message>
        <source>The installer stopped (exit status %1).</source>
        <translation>Trình cài đã dừng (mã thoát %1).</translation>
    </message>
    <message>
        <source>The installer stopped: %1</source>
        <translation>Trình cài đã dừng: %1</translation>
    </message>
    <message>
        <source>The server refused the request (%1 %2).</source>
        <translation>Máy chủ đã từ chối yêu cầu (%1 %2).</translation>
    </message>
    <message>
        <source>The status line installer took too long and was stopped. Try again.</source>
        <translation>Trình cài dòng trạng thái chạy quá lâu nên đã bị dừng. Hãy thử lại.</translation>
    </message>
    <message>
        <source>This computer</source>
        <translation>Máy tính này</translation>
    </message>
    <message>
        <source>To remove it later:</source>
        <translation>Để gỡ bỏ sau này:</translation>
    </message>
    <message>
        <source>Token (paste it when the installer asks):</source>
        <translation>Token (dán vào khi trình cài hỏi):</translation>
    </message>
    <message>
        <source>Too many requests. Try again in a few minutes.</source>
        <translation>Quá nhiều yêu cầu. Hãy thử lại sau vài phút.</translation>
    </message>
    <message>
        <source>just now</source>
        <translation>vừa xong</translation>
    </message>
    <message>
        <source>settings.json can&apos;t be read</source>
        <translation>Không đọc được settings.json</translation>
    </message>
    <message>
        <source>~/.claude/settings.json isn&apos;t valid JSON, so Pomarel won&apos;t change it. Fix it, then try again.</source>
        <translation>~/.claude/settings.json không phải JSON hợp lệ nên Pomarel sẽ không sửa nó. Hãy sửa tệp rồi thử lại.</translation>
    </message>
    <message>
        <source>The status line scripts that come with Pomarel weren&apos;t found. Reinstall Pomarel, then try again.</source>
        <translation>Không tìm thấy các script dòng trạng thái đi kèm Pomarel. Hãy cài lại Pomarel rồi thử lại.</translation>
    </message>
</context>
<context>
    <name>pomarel::SharedPlanSummaryView</name>
    <message>
        <source>Week %1 · resets %2</source>
        <translation>Tuần %1 · đặt lại %2</translation>
    </message>
    <message>
        <source>Shared Claude plan · estimate</source>
        <translation>Gói Claude dùng chung · ước tính</translation>
    </message>
    <message>
        <source>Estimated from each person&apos;s Claude Code session cost at API list prices and the plan&apos;s weekly %. Unaccounted is Claude.ai chat, claude -p and anyone without the reporter; while preliminary it is spread over the people who report. Not the transcript-based Claude figure above.</source>
        <translation>Ước tính từ chi phí phiên Claude Code của mỗi người theo giá niêm yết API và % theo tuần của gói. Phần chưa tính là trò chuyện trên Claude.ai, claude -p và những ai không có bộ báo cáo; khi còn sơ bộ, phần này được chia cho những người có báo cáo. Không phải con số Claude dựa trên bản ghi hội thoại ở trên.</translation>
    </message>
    <message numerus="yes">
        <source>%n more</source>
        <translation>
            <numerusform>%n người khác</numerusform>
        </translation>
    </message>
    <message>
        <source>The full list is in Settings → Team</source>
        <translation>Danh sách đầy đủ ở Cài đặt → Nhóm</translation>
    </message>
    <message>
        <source>Unaccounted</source>
        <translation>Chưa tính</translation>
    </message>
    <message>
        <source>Preliminary: split by cost until Pomarel has seen more of this week.</source>
        <translation>Sơ bộ: chia theo chi phí cho đến khi Pomarel thấy thêm dữ liệu của tuần này.</translation>
    </message>
</context>
<context>
    <name>pomarel::TeamSettingsPage</name>
    <message>
        <source>Manage Teams…</source>
        <translation>Quản lý nhóm…</translation>
    </message>
    <message>
        <source>Invitations and seats are managed on the website.</source>
        <translation>Lời mời và chỗ ngồi được quản lý trên trang web.</translation>
    </message>
    <message>
        <source>Team sharing</source>
        <translation>Chia sẻ với nhóm</translation>
    </message>
    <message>
        <source>Share with</source>
        <translation>Chia sẻ với</translation>
    </message>
    <message>
        <source>Share daily totals with the team</source>
        <translation>Chia sẻ tổng số hằng ngày với nhóm</translation>
    </message>
    <message>
        <source>Only daily totals leave this computer — never project names, folders, prompts or code.</source>
        <translation>Chỉ tổng số hằng ngày rời khỏi máy tính này — không bao giờ có tên dự án, thư mục, lời nhắn hay mã nguồn.</translation>
    </message>
    <message>
        <source>Sent for today</source>
        <translation>Đã gửi cho hôm nay</translation>
    </message>
    <message>
        <source>What&apos;s sent…</source>
        <translation>Những gì được gửi…</translation>
    </message>
</context>
<context>
    <name>pomarel::TeamSync</name>
    <message>
        <source>You&apos;re no longer a member of this team.</source>
        <translation>Bạn không còn là thành viên của nhóm này.</translation>
    </message>
    <message>
        <source>Too many requests. Try again in a few minutes.</source>
        <translation>Quá nhiều yêu cầu. Hãy thử lại sau vài phút.</translation>
    </message>
    <message>
        <source>The server refused the request (%1 %2).</source>
        <translation>Máy chủ đã từ chối yêu cầu (%1 %2).</translation>
    </message>
    <message>
        <source>Can&apos;t reach the Pomarel server. Check your connection.</source>
        <translation>Không kết nối được máy chủ Pomarel. Hãy kiểm tra kết nối.</translation>
    </message>
</context>
<context>
    <name>pomarel::TodaySection</name>
    <message>
        <source>Today</source>
        <translation>Hôm nay</translation>
    </message>
</context>
<context>
    <name>pomarel::UsageSummaryView</name>
    <message>
        <source>Codex week</source>
        <translation>Codex tuần</translation>
    </message>
    <message>
        <source>Codex %1h</source>
        <translation>Codex %1 giờ</translation>
    </message>
    <message>
        <source>Codex %1m</source>
        <translation>Codex %1 phút</translation>
    </message>
    <message>
        <source>%1/h</source>
        <translation>%1/giờ</translation>
    </message>
    <message>
        <source>Claude spend rate over the last 30 minutes</source>
        <translation>Tốc độ chi tiêu Claude trong 30 phút vừa qua</translation>
    </message>
    <message>
        <source>Token counts from Claude Code transcripts, priced at API list prices. A Claude subscription is not billed per token.</source>
        <translation>Số token lấy từ bản ghi hội thoại của Claude Code, tính theo giá niêm yết API. Gói thuê bao Claude không tính tiền theo token.</translation>
    </message>
</context>
<context>
    <name>pomarel::UsageTodayGroup</name>
    <message>
        <source>Today</source>
        <translation>Hôm nay</translation>
    </message>
</context>
<context>
    <name>pomarel::WaitDetails</name>
    <message>
        <source>Waited today</source>
        <translation>Đã chờ hôm nay</translation>
    </message>
    <message>
        <source>%1, %2, waiting now</source>
        <translation>%1, %2, đang chờ</translation>
    </message>
    <message>
        <source>%1, %2</source>
        <translation>%1, %2</translation>
    </message>
</context>
<context>
    <name>pomarel::WaitSummaryView</name>
    <message>
        <source>Show each agent&apos;s wait</source>
        <translation>Xem thời gian chờ của từng agent</translation>
    </message>
    <message>
        <source>Waited for you today %1</source>
        <translation>Đã chờ bạn hôm nay %1</translation>
    </message>
    <message>
        <source>Jump to the agent waiting longest (%1)</source>
        <translation>Tới agent chờ lâu nhất (%1)</translation>
    </message>
    <message>
        <source>Jump to the agent waiting longest</source>
        <translation>Tới agent chờ lâu nhất</translation>
    </message>
</context>
</TS>
