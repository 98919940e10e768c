// Every configuration key of the program with its default value.  Keys are
// absolute paths: "/General/AutoFind" is entry AutoFind of group General.
// Booleans are stored as "1"/"0", integers in decimal, texts as they are.
//
// The per-hub and per-device keys below "/AutoShare/" and "/Events/" are
// built from hub text; their hub part goes through escapeConfigKeyPart
// (ConfigKeyEscape.h) so that it cannot leave its group.
#pragma once

namespace configkeys {

// --- /General ---------------------------------------------------------------
// Initialisation vector of the hub administration cipher: 16 hexadecimal
// digits overriding the built-in one (the default, in the setting's form).
constexpr const char* AdminCipherIV = "/General/AdminCipherIV";
constexpr const char* AdminCipherIVDefault = "7151a3c96e2d84f0";
// Memory a hub's administration dialog may hold at once, in MiB: what its
// script's values and the objects made for it (tokenizers, list items) weigh.
constexpr const char* AdminDialogMemoryMiB = "/General/AdminDialogMemoryMiB";
constexpr long AdminDialogMemoryMiBDefault = 512;
// Administrator mode when -a is absent.
constexpr const char* AdminMode = "/General/AdminMode";
constexpr bool AdminModeDefault = true;
// Main window stays on top.
constexpr const char* AlwaysOnTop = "/General/AlwaysOnTop";
constexpr bool AlwaysOnTopDefault = false;
// Expand a hub's node when devices are added.
constexpr const char* AutoExpandTree = "/General/AutoExpandTree";
constexpr bool AutoExpandTreeDefault = true;
// Hub discovery by multicast DNS.  Its default is the start flag autoFind
// flag (true unless -e was given); AutoFindDefault is that flag's start value.
constexpr const char* AutoFind = "/General/AutoFind";
constexpr bool AutoFindDefault = true;
// Start the main window minimised.
constexpr const char* AutoMinimize = "/General/AutoMinimize";
constexpr bool AutoMinimizeDefault = false;
// Seconds between lookup refreshes.
constexpr const char* AutoRefreshLookupPeriod = "/General/AutoRefreshLookupPeriod";
constexpr long AutoRefreshLookupPeriodDefault = 30;
// Seconds before an automatic use (text holding an integer); 0 = at once.
constexpr const char* AutoUseDelaySec = "/General/AutoUseDelaySec";
constexpr const char* AutoUseDelaySecDefault = "0";
// Empty one-second rounds before a multicast DNS search ends.
constexpr const char* BonjourLookupTimeout = "/General/BonjourLookupTimeout";
constexpr long BonjourLookupTimeoutDefault = 4;
// Shown and saved by the settings dialog only.
constexpr const char* BonjourResolverTimeout = "/General/BonjourResolverTimeout";
constexpr long BonjourResolverTimeoutDefault = 2;
// Comma list of menu items to remove.
constexpr const char* HideMenuItems = "/General/HideMenuItems";
constexpr const char* HideMenuItemsDefault = "CHECK_FOR_UPDATES_MENU_ITEM,SETTINGS_MENU_ITEM";
// Hot-key entries.
constexpr const char* HotKeys = "/General/HotKeys";
constexpr const char* HotKeysDefault = "";
// Ask before disconnecting another user's device.
constexpr const char* KickUserPrompt = "/General/KickUserPrompt";
constexpr bool KickUserPromptDefault = true;
// Language code (EN-US, ZH-CN, FR-FR, RU-RU, DE-DE, IT-IT, ES-AR); -q overrides.
constexpr const char* Language = "/General/Language";
constexpr const char* LanguageDefault = "ZH-CN";
// Main window size and position (written without flush).
constexpr const char* MainFrameWidth = "/General/MainFrameWidth";
constexpr long MainFrameWidthDefault = 400;
constexpr const char* MainFrameHeight = "/General/MainFrameHeight";
constexpr long MainFrameHeightDefault = 250;
constexpr const char* MainFrameX = "/General/MainFrameX";
constexpr long MainFrameXDefault = 0;
constexpr const char* MainFrameY = "/General/MainFrameY";
constexpr long MainFrameYDefault = 0;
// Complete isochronous OUT transfers locally.
constexpr const char* OptimizeIsoOut = "/General/OptimizeIsoOut";
constexpr bool OptimizeIsoOutDefault = false;
// Saved device passwords, in protected form.
constexpr const char* PresavedPasswords = "/General/PresavedPasswords";
constexpr const char* PresavedPasswordsDefault = "";
// "|" and the network interface name are appended to the qualified hub name.
constexpr const char* QualifyByInterface = "/General/QualifyByInterface";
constexpr bool QualifyByInterfaceDefault = false;
// A hub's qualified name is its name, otherwise its serial.
constexpr const char* QualifyByName = "/General/QualifyByName";
constexpr bool QualifyByNameDefault = false;
// Nickname requests qualified by device address.
constexpr const char* QualifyNicknameByAddress = "/General/QualifyNicknameByAddress";
constexpr bool QualifyNicknameByAddressDefault = false;
// Nickname keyed by device serial.
constexpr const char* QualifyNicknameBySerial = "/General/QualifyNicknameBySerial";
constexpr bool QualifyNicknameBySerialDefault = true;
// Seconds before retrying a failed automatic use (text holding an integer).
constexpr const char* RetryAutoUseDelaySec = "/General/RetryAutoUseDelaySec";
constexpr const char* RetryAutoUseDelaySecDefault = "2";
// Plain listener for hubs that call in, and its port.
constexpr const char* ReverseLookup = "/General/ReverseLookup";
constexpr bool ReverseLookupDefault = false;
constexpr const char* ReverseLookupPort = "/General/ReverseLookupPort";
constexpr long ReverseLookupPortDefault = 17627;
// Certificate-authority file for TLS hubs.
constexpr const char* SSLCAFile = "/General/SSLCAFile";
constexpr const char* SSLCAFileDefault = "";
// Client certificates: comma list of "host:port path" entries or bare paths.
constexpr const char* SSLClientCert = "/General/SSLClientCert";
constexpr const char* SSLClientCertDefault = "";
// Comma list of hub ports treated as TLS for manual hubs.
constexpr const char* SSLPort = "/General/SSLPort";
constexpr const char* SSLPortDefault = "17626";
// TLS listener for hubs that call in, and its port.
constexpr const char* SSLReverseLookup = "/General/SSLReverseLookup";
constexpr bool SSLReverseLookupDefault = false;
constexpr const char* SSLReverseLookupPort = "/General/SSLReverseLookupPort";
constexpr long SSLReverseLookupPortDefault = 17624;
// Menu items that must be shown.
constexpr const char* ShowMenuItems = "/General/ShowMenuItems";
constexpr const char* ShowMenuItemsDefault = "";

// --- /Settings --------------------------------------------------------------
// Comma list of manual hubs "host:port".
constexpr const char* ManualHubs = "/Settings/ManualHubs";
constexpr const char* ManualHubsDefault = "";

// --- /Transport -------------------------------------------------------------
// Messages longer than this are compressed.
constexpr const char* CompressionLimit = "/Transport/CompressionLimit";
constexpr long CompressionLimitDefault = 384;
// Keep-alive interval and timeout in seconds.
constexpr const char* PingInterval = "/Transport/PingInterval";
constexpr int PingIntervalDefault = 3;
constexpr const char* PingTimeout = "/Transport/PingTimeout";
constexpr int PingTimeoutDefault = 10;

// --- /AutoShare -------------------------------------------------------------
// Auto-use rules, stored as text "1"/"0"; an absent key is off.  The group
// prefix is followed by "All", or by the escaped qualified hub name,
// optionally with "." and the device's product id, vendor id and address.
constexpr const char* AutoShareGroup = "/AutoShare/";
// The group itself, as a group deletion names it ("CLEAR AUTO USE *").
constexpr const char* AutoShareGroupName = "/AutoShare";
constexpr const char* AutoShareAll = "/AutoShare/All";
constexpr const char* AutoShareOn = "1";
constexpr const char* AutoShareOff = "0";

// --- /Events ----------------------------------------------------------------
// Shell commands run at device events; the hook name is followed by a device
// or hub suffix.
constexpr const char* EventsGroup = "/Events/";
constexpr const char* OnClientBeforeBind = "/Events/onClientBeforeBind";
constexpr const char* OnClientAfterBind = "/Events/onClientAfterBind";
constexpr const char* OnClientBeforeUnbind = "/Events/onClientBeforeUnbind";
constexpr const char* OnClientAfterUnbind = "/Events/onClientAfterUnbind";

}  // namespace configkeys
