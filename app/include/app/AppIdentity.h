#pragma once

// The names by which the desktop, the bus and the key store know the program. Like its texts
// (AppTexts.h) they are the program's own fixed values, which live in namespace trivault.
namespace trivault {

// The automation server's fixed identities, the same in every build: the key store's class
// registration names them, and the configuration dialog checks them.
inline constexpr char kAppClsid[] = "{4C1F6B2E-8A3D-4E57-9B60-2D7E1A9C5F31}";
inline constexpr char kAppIid[] = "{9E2A7C14-3B6F-4D08-A5E1-7F4C2B8D6A93}";
inline constexpr char kTypeLibId[] = "{B3D58E20-6C1A-4F9B-8E37-51A2C4D0F7E6}";
inline constexpr char kProgId[] = "Trivault.Application";
inline constexpr char kAppDescription[] = "Trivault Application";
inline constexpr char kInterfaceName[] = "IApplication";
inline constexpr char kTypeLibName[] = "Trivault";
// The file-manager extension's handler class (the extension module registers it) and the file
// type it attaches to.
inline constexpr char kExtensionClsid[] = "{8C4E2A71-3B5D-4F09-A6E2-71D0C59B3E14}";
inline constexpr char kDocumentType[] = "Partscope.Document";
inline constexpr char kExtensionLibrary[] = "TrivaultExt.so";

// The bus side: the well-known name, its activation file and the installed interface file. The
// desktop knows the program by the same name: its menu entry, icon and metainfo carry it.
inline constexpr char kBusName[] = "com.kestrova.Trivault";
inline constexpr char kAppId[] = "com.kestrova.Trivault";
inline constexpr char kInterfaceFile[] = "com.kestrova.Trivault.xml";
inline constexpr char kShortcutFile[] = "com.kestrova.Trivault.desktop";

}  // namespace trivault
