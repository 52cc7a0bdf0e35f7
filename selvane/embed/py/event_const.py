from dataclasses import dataclass
class __alarms:
    """Alarm names of the controller line and their 16-digit alarm codes."""
    # 服务进程退出 System-0001
    STATUS_SERVER_EXIT = "0000000C00010001"
    # 控制器版本校验失败，控制器版本 {0}，示教器版本 {1} System-0003
    VERIFY_CONTROLLER_VERSION = "0000000C00010003"
    # 示教器复位 Operation-0008
    TP_RESET = "0000000200010008"
ALARMS = __alarms()
