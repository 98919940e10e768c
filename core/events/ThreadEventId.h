// Numbers of the application's thread events. One enumeration for the whole
// program; the same numbers appear as the "eventId" attribute of a payload's
// XML text form, so they must never be renumbered.
//
// Above each id, one line: who posts it -> who handles it (on the main
// thread, bound through EventBindings); the payload it carries.  "EVT" is the
// control channel's command of that name (EvtEventFilter says which ids it
// may post), "IPC" another control command, "menu" the main window's menus
// (GUIController).  "[fwd]": the service's front end (ServiceGUIApplication)
// sends the request on to the service instead of handling it; "front end
// poll" is its copy of the service's records.  "event string" and "event
// int" are the wxThreadEvent's own fields; "none" means no payload.
#pragma once

enum class ThreadEventId : int {
    // ClientCommands -> ProtocolHandler; PortPowerControlPayload
    PortPowerControl = 1,
    // ClientCommands -> ProtocolHandler (to the hub); AddressConnIdStringPayload
    DeviceCustomEvent = 2,
    // ClientCommands (custom command on a device) -> ClientCommands; AddressConnIdStringPayload
    SetEventHook = 3,
    // ClientCommands -> ClientCommands; none, or ExtractNow for the delayed copy
    ExtractDebugLog = 4,
    // menu, EVT -> ClientCommands; none
    ToggleDebugMode = 5,
    // ClientCommands -> the client driver (virtual setDebugLevel); SetDebugLevelPayload
    SetDriverDebugLevel = 6,
    // EVT only -> Connection; SetDebugLevelPayload
    SetHubDebugLevel = 7,
    // LiteLookupService -> GUIController (status line); event string
    SetSearchStatus = 8,
    // EVT only -> ClientCommands; none
    AutoFindOff = 10,
    // LookupService (a hub found) -> ConnectionManager; LookupStateChangePayload
    LookupStateChange = 12,
    // ConnectionManager refresh thread -> ConnectionManager; none
    RefreshLookups = 13,
    // Connection, front end poll -> ConnectionManager, DeviceUseService, driver, tree, graph, properties; ConnectionEvent
    ConnectionChanged = 14,
    // ProtocolHandler, front end poll -> DeviceUseService, ProtocolHandler, IPCServer waiters, tree; DeviceEvent
    DeviceChanged = 15,
    // DeviceUseService -> ProtocolHandler (bind request to the hub); QualifiedAddressPayload
    PerformUseDevice = 16,
    // DeviceUseService, GUIController, LinuxClientDriver, EVT -> ProtocolHandler; QualifiedAddressPayload
    PerformStopUsingDevice = 17,
    // ServerPropertiesController, EVT -> ProtocolHandler [fwd]; RenameServerPayload
    RenameServer = 18,
    // ClientCommands, ConnectionManager -> every LookupService; LookupStateControlEvent
    LookupStateControl = 20,
    // SpecifyHubsDialogController, IPC, EVT -> ManualLookupService [fwd]; HostPortPayload
    AddManualHub = 21,
    // SpecifyHubsDialogController, IPC, EVT -> ManualLookupService, ConnectionManager [fwd]; HostPortPayload
    RemoveManualHub = 22,
    // SpecifyHubsDialogController, IPC, EVT -> [fwd] only; StringPayload
    AddVantorelHub = 23,
    // SpecifyHubsDialogController, IPC, EVT -> [fwd] only; StringPayload
    RemoveVantorelHub = 24,
    // ClientCommands, menu, EVT -> ProtocolHandler [fwd]; SetDeviceNicknamePayload
    SetDeviceNickname = 25,
    // IPC "DEVICE RENAME", EVT -> ClientCommands; AddressConnIdStringPayload
    RenameDevice = 26,
    // DeviceUseService, ProtocolHandler -> GUIController or ConsoleController; MessageBoxEvent
    DisplayCoalescableMessageBox = 27,
    // any component, EVT -> GUIController or ConsoleController; MessageBoxEvent
    DisplaySingleMessageBox = 28,
    // menu, SettingsDialogController, LocalApplication, "EXIT" -> LocalApplication or front end; AppExitRequestPayload
    AppExitRequest = 29,
    // Connection, ConnectionManager -> Connection; event int (connection id, -1 all)
    ShutdownConnection = 31,
    // LocalApplication (exit chain), ClientDriverCore -> ConnectionManager; none
    StopConnections = 32,
    // ConnectionManager worker -> ConnectionManager; none
    ConnectionsStopped = 33,
    // ConnectionManager (exit chain) -> LocalApplication; none
    ShutdownApplication = 34,
    // LocalApplication (exit chain) -> ClientDriverCore; none
    StopClientDriver = 35,
    // menu, EVT -> GUIController; none
    ShowAbout = 36,
    // IPC "SHOW", EVT -> GUIController; none
    ShowMainWindow = 37,
    // EVT only -> GUIController; none
    HideMainWindow = 38,
    // ProtocolHandler -> Connection, ServerPropertiesController; ServerConfigChangedEvent
    ServerConfigChanged = 39,
    // MemoryCustomLog -> CustomLogViewerController; LogItemEvent
    LogItemAdded = 40,
    // menu, EVT -> CustomLogViewerController; none
    ShowSystemMessages = 41,
    // AboutController, ServerPropertiesController, EVT -> GUIController; none
    ShowStatistics = 42,
    // CustomLogViewerController, IPC "CLEAR LOG", EVT -> the active CustomLog sink; none
    ClearLog = 43,
    // MemoryCustomLog -> CustomLogViewerController; none
    LogCleared = 44,
    // CustomLogViewerController, EVT -> CustomLogViewerController; none
    ScrollLogToEnd = 45,
    // ProtocolHandler (hub answer) -> DeviceUseService; BindAckEvent
    BindAck = 46,
    // ProtocolHandler (hub answer) -> DeviceUseService; UnbindAckEvent
    UnbindAck = 47,
    // menu, IPC "AUTOFIND", EVT -> ClientCommands or ServiceGUIApplication; none
    ToggleAutoFind = 48,
    // menu, IPC "AUTO USE ALL", EVT -> DeviceUseService or ServiceGUIApplication; none
    ToggleAutoUseAll = 49,
    // menu, DeviceUseService, EVT -> DeviceUseService [fwd]; ToggleAutoUsePayload
    ToggleAutoUseHub = 50,
    // menu, DeviceUseService, EVT -> DeviceUseService [fwd]; ToggleAutoUsePayload
    ToggleAutoUseDevicePort = 51,
    // menu, DeviceUseService, EVT -> DeviceUseService [fwd]; ToggleAutoUsePayload
    ToggleAutoUseDevice = 52,
    // menu, DeviceUseService, EVT -> DeviceUseService [fwd]; ToggleAutoUsePayload
    ToggleAutoUsePort = 53,
    // IPC "AUTO USE DEVICE PORT", EVT -> DeviceUseService (posts ToggleAutoUseDevicePort); QualifiedAddressPayload
    ToggleAutoUseDevicePortAtAddress = 54,
    // IPC "AUTO USE DEVICE", EVT -> DeviceUseService (posts ToggleAutoUseDevice); QualifiedAddressPayload
    ToggleAutoUseDeviceAtAddress = 55,
    // IPC, EVT -> DeviceUseService; event string (hub name)
    ToggleAutoUseHubByName = 56,
    // IPC "AUTO USE PORT", EVT -> DeviceUseService (posts ToggleAutoUsePort); QualifiedAddressPayload
    ToggleAutoUsePortAtAddress = 57,
    // menu, DeviceUseService, ProtocolHandler, IPC "USE", EVT -> DeviceUseService [fwd]; QualifiedAddressPayload
    UseDevice = 58,
    // menu, IPC "STOP", EVT -> DeviceUseService [fwd]; QualifiedAddressPayload
    StopUsingDevice = 59,
    // SpecifyHubsDialogController, IPC "REVERSE", EVT -> ClientCommands or ServiceGUIApplication; none
    ToggleReverseLookup = 60,
    // SpecifyHubsDialogController, IPC "SSLREVERSE", EVT -> ClientCommands or ServiceGUIApplication; none
    ToggleSSLReverseLookup = 61,
    // EVT only -> ConnectionManager; none
    CloseAllConnections = 62,
    // menu, EVT -> ClientCommands [fwd]; StringPayload
    CustomCommand = 63,
    // ClientCommands -> the client driver (virtual handleDriverCommand); event string
    DriverCommand = 64,
    // ServerPropertiesController, EVT -> ProtocolHandler; event int (connection id)
    RequestServerAdmin = 65,
    // ProtocolHandler (hub answer) -> GUIController (administration dialog); StartServerAdminPayload
    StartServerAdmin = 66,
    // ServerAdminController script -> ProtocolHandler; EncryptedRequest
    EncryptedRequest = 67,
    // ProtocolHandler (hub answer) -> ServerAdminController; RemoteExecResponse
    RemoteExecResponse = 68,
    // ServerAdminController script -> ProtocolHandler; EncryptedRequest
    SetAdminPassword = 71,
    // ProtocolHandler -> DeviceUseService; QualifiedAddressPayload
    PendingBindDevice = 72,
    // menu, EVT -> DeviceUseService (posts IgnoreDeviceOnHub) [fwd]; IgnoreDevicePayload
    IgnoreDevice = 73,
    // DeviceUseService -> ProtocolHandler; IgnoreDevicePayload
    IgnoreDeviceOnHub = 74,
    // ReverseClientsDialogController, IPC, EVT -> ProtocolHandler [fwd]; ReversePayload
    AddReverseClient = 75,
    // ReverseClientsDialogController, IPC, EVT -> ProtocolHandler [fwd]; ReversePayload
    RemoveReverseClient = 76,
    // ReverseClientsDialogController, IPC, EVT -> ProtocolHandler or front end; StringPayload (hub serial)
    ListReverseClients = 77,
    // ProtocolHandler, ServiceGUIApplication -> IPCServer, ReverseClientsDialogController; ListReverseClientsAckPayload
    ListReverseClientsAck = 78,
    // ClientCommands -> ClientCommands; event string
    UserCommand = 79,
    // DeviceUseService -> GUIController (password dialog); RequestDevicePasswordPayload
    RequestDevicePassword = 80,
    // GUIController, DeviceUseService, IPC, EVT -> ProtocolHandler [fwd]; AddressConnIdStringPayload
    UseDeviceWithPassword = 81,
    // menu, EVT -> DeviceUseService [fwd]; AddressConnIdStringPayload
    SaveDevicePassword = 82,
    // ThreadEventKeyPasswordPrompt (TLS key) -> DeviceUseService; GetPasswordPayload
    GetPassword = 83,
    // menu, IPC "CUSTOM EVENT", EVT -> ClientCommands [fwd]; AddressConnIdStringPayload
    CustomEvent = 84,
    // IPC, EVT -> ProtocolHandler; RenameServerByHostnamePortEvent
    RenameServerByHostnamePort = 85,
    // IPC, EVT -> DeviceUseService; ClearAutoUsePayload
    ClearAutoUse = 86,
    // IPC, EVT -> DeviceUseService; StringPayload
    StopUsingAll = 87,
    // IPC "STOP USING ALL LOCAL", EVT -> DeviceUseService; none
    StopUsingAllLocal = 88,
    // ClientCommands -> ClientCommands; QualifiedAddressPayload
    PowerCyclePort = 89,
    // menu -> LocalApplication or ServiceGUIApplication; none
    InstallUninstallService = 90,
    // IPCServer connection threads -> IPCServer (main thread); IPCRequestPayload
    IPCRequest = 91,
    // Connection receive thread -> Connection; event int (connection id)
    CreateProtocolHandler = 92,
    // Connection (ping answer) -> LatencyGraph; ConnectionLatencyStatisticPayload
    ConnectionLatencyStatistic = 93,
    // EVT -> ProtocolHandler; ToggleVantorelPayload
    ToggleVantorel = 95,
    // ManualLookupService rescan thread -> ManualLookupService; none
    StartManualLookup = 96,
    // EVT -> no handler in this program; none
    VantorelOffRequest = 99,
    // HotKeysController, EVT -> GUIController; none
    HotKeysChanged = 100,
    // ServerPropertiesController, EVT -> GUIController; AddressConnIdStringPayload
    ShowManageIgnores = 101,
    // ManageIgnoresDialogController, EVT -> ProtocolHandler; AddressConnIdStringPayload
    ListIgnoredDevices = 102,
    // ProtocolHandler (hub answer) -> ManageIgnoresDialogController; event string (list), event int (connection id)
    ListIgnoredDevicesAck = 103,
    // ManageIgnoresDialogController, EVT -> ProtocolHandler; AddressConnIdStringPayload
    UnignoreDevice = 104,
};

// The id as a plain number (window id of the wxThreadEvent).
inline constexpr int toInt(ThreadEventId id) { return static_cast<int>(id); }

// True when the number is one of the enumerators above.
bool isKnownThreadEventId(int id);
// Enumerator name of a known id ("UseDevice"), or an empty string.
const char* threadEventIdName(int id);
