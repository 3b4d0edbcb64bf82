// The fifty built-in emulator definitions, in catalogue order.
#include "emulators/catalog.hpp"

namespace pq::emulators {

namespace {

using V = std::vector<std::string>;
using F = std::vector<EmulatorFolder>;
using S = Segmentation;

EmulatorFolder save(std::string relative) { return {"save", std::move(relative)}; }
EmulatorFolder state(std::string relative) { return {"state", std::move(relative)}; }

Emulator row(std::string slug, std::string label, V systems, S segmentation, V executables,
             std::optional<std::string> flatpak, V config, F folders, V saves, V states, V roms, V args) {
  return Emulator{std::move(slug),
                  std::move(label),
                  std::move(systems),
                  std::move(executables),
                  std::move(flatpak),
                  std::move(config),
                  std::move(folders),
                  std::move(saves),
                  std::move(states),
                  std::move(roms),
                  std::move(args),
                  segmentation,
                  true};
}

std::vector<Emulator> make_rows() {
  const std::optional<std::string> none;
  std::vector<Emulator> rows;
  rows.reserve(50);
  rows.push_back(row("retroarch", "RetroArch", {"Multi-system"}, S::ByStem,
                     {"retroarch.exe", "retroarch", "RetroArch.app", "retroarch.appimage"}, "org.libretro.RetroArch",
                     {"retroarch.cfg"}, {save("saves"), state("states")}, {"srm", "sav", "rtc", "bsv"},
                     {"state", "state#", "auto"},
                     {"nds", "gba", "gb",  "gbc", "sfc", "smc", "nes", "fds", "n64", "z64", "v64", "md",
                      "gen", "smd", "sms", "gg",  "pce", "cue", "bin", "iso", "chd", "zip", "7z"},
                     {}));
  rows.push_back(row("dolphin", "Dolphin", {"GameCube", "Wii"}, S::Custom,
                     {"dolphin.exe", "dolphin-emu", "dolphin-emu-nogui", "Dolphin.app", "dolphin-emu.appimage"},
                     "org.DolphinEmu.dolphin-emu", {"Dolphin.ini"}, {state("StateSaves"), save("GC/*"), save("Wii/*")},
                     {"raw", "gci"}, {"s#", "sav"},
                     {"iso", "gcm", "gcz", "rvz", "wbfs", "wia", "ciso", "wad", "dol", "elf"}, {"-e", "{rom}"}));
  rows.push_back(
      row("pcsx2", "PCSX2", {"PlayStation 2"}, S::Custom,
          {"pcsx2-qt.exe", "pcsx2-qtx64*.exe", "pcsx2*.exe", "pcsx2-qt", "pcsx2", "PCSX2.app", "pcsx2*.appimage"},
          "net.pcsx2.PCSX2", {"PCSX2.ini"}, {state("sstates"), save("memcards")}, {"ps2", "mcd", "bin"}, {"p2s"},
          {"iso", "chd", "cso", "zso", "gz", "bin", "cue", "elf"}, {"{rom}"}));
  rows.push_back(row("ppsspp", "PPSSPP", {"PSP"}, S::Custom,
                     {"ppsspp*.exe", "ppssppsdl", "ppssppqt", "ppsspp", "PPSSPPSDL.app", "PPSSPPQt.app"},
                     "org.ppsspp.PPSSPP", {"ppsspp.ini"}, {save("PSP/SAVEDATA"), state("PSP/PPSSPP_STATE")},
                     {"bin", "sfo"}, {"ppst"}, {"iso", "cso", "chd", "pbp", "prx", "elf"}, {"{rom}"}));
  rows.push_back(row("desmume", "DeSmuME", {"Nintendo DS"}, S::ByStem, {"desmume*.exe", "desmume", "DeSmuME.app"},
                     "org.desmume.DeSmuME", {"desmume.ini"}, {save("Battery"), state("States")}, {"dsv"},
                     {"ds#", "dst"}, {"nds", "dsi", "srl", "ids"}, {"{rom}"}));
  rows.push_back(row("melonds", "melonDS", {"Nintendo DS"}, S::ByStem, {"melonds.exe", "melonds", "melonDS.app"},
                     "net.kuribo64.melonDS", {"melonDS.ini", "melonDS.toml"}, {}, {"sav"}, {"ml#", "mln"},
                     {"nds", "dsi", "srl"}, {"{rom}"}));
  rows.push_back(row("mgba", "mGBA", {"Game Boy Advance", "Game Boy", "Game Boy Color"}, S::ByStem,
                     {"mgba*.exe", "mgba-qt", "mgba", "mGBA.app", "mgba*.appimage"}, "io.mgba.mGBA", {"config.ini"}, {},
                     {"sav"}, {"ss#"}, {"gba", "agb", "gb", "gbc", "sgb"}, {"{rom}"}));
  rows.push_back(row("vbam", "VisualBoyAdvance-M", {"Game Boy Advance", "Game Boy", "Game Boy Color"}, S::ByStem,
                     {"visualboyadvance-m*.exe", "visualboyadvance-m", "vbam", "visualboyadvance-m.app"},
                     "com.vba_m.visualboyadvance-m", {"vbam.ini"}, {}, {"sav"}, {"sgm"}, {"gba", "agb", "gb", "gbc"},
                     {"{rom}"}));
  rows.push_back(row("nogba", "NO$GBA", {"Game Boy Advance", "Nintendo DS"}, S::ByStem, {"no$gba.exe", "nogba.exe"},
                     none, {"NO$GBA.INI"}, {save("BATTERY")}, {"sav"}, {}, {"gba", "nds"}, {"{rom}"}));
  rows.push_back(row("sameboy", "SameBoy", {"Game Boy", "Game Boy Color"}, S::ByStem,
                     {"sameboy.exe", "sameboy", "SameBoy.app"}, "io.github.sameboy.SameBoy", {}, {}, {"sav"}, {"s#"},
                     {"gb", "gbc", "sgb"}, {"{rom}"}));
  rows.push_back(row("bgb", "BGB", {"Game Boy", "Game Boy Color"}, S::ByStem, {"bgb.exe", "bgb64.exe"}, none,
                     {"bgb.ini"}, {}, {"sav", "rtc"}, {"sna"}, {"gb", "gbc", "sgb"}, {"{rom}"}));
  rows.push_back(row("snes9x", "Snes9x", {"SNES"}, S::ByStem, {"snes9x*.exe", "snes9x", "snes9x-gtk", "Snes9x.app"},
                     "com.snes9x.Snes9x", {"snes9x.conf"}, {save("Saves")}, {"srm"}, {"#"},
                     {"sfc", "smc", "fig", "swc", "bs"}, {"{rom}"}));
  rows.push_back(row("bsnes", "bsnes", {"SNES"}, S::ByStem, {"bsnes*.exe", "bsnes", "bsnes.app"}, "dev.bsnes.bsnes",
                     {"settings.bml"}, {}, {"srm"}, {"bst"}, {"sfc", "smc", "bs"}, {"{rom}"}));
  rows.push_back(row("zsnes", "ZSNES", {"SNES"}, S::ByStem, {"zsnesw.exe", "zsnes.exe", "zsnes"}, none, {"zsnesw.cfg"},
                     {}, {"srm"}, {"zst", "zs#"}, {"sfc", "smc", "fig", "swc"}, {"{rom}"}));
  rows.push_back(row("mesen", "Mesen", {"NES", "SNES", "Game Boy", "Game Boy Advance", "PC Engine"}, S::ByStem,
                     {"mesen*.exe", "mesen", "Mesen.app"}, none, {"settings.json"},
                     {save("Saves"), state("SaveStates")}, {"sav", "srm"}, {"mss"},
                     {"nes", "fds", "unf", "unif", "nsf", "sfc", "smc", "pce"}, {"{rom}"}));
  rows.push_back(row("fceux", "FCEUX", {"NES"}, S::ByStem, {"fceux*.exe", "fceux", "fceux.app"}, none, {"fceux.cfg"},
                     {save("sav"), state("fcs")}, {"sav"}, {"fc#", "fcs"}, {"nes", "fds", "unf", "unif", "nsf"},
                     {"{rom}"}));
  rows.push_back(row("nestopia", "Nestopia UE", {"NES"}, S::ByStem, {"nestopia.exe", "nestopia"},
                     "ca._0ldsk00l.Nestopia", {"nestopia.conf"}, {save("save"), state("state")}, {"sav"}, {"nst"},
                     {"nes", "fds", "unf", "unif"}, {"{rom}"}));
  rows.push_back(row("project64", "Project64", {"Nintendo 64"}, S::ByStem, {"project64.exe"}, none, {"Project64.cfg"},
                     {save("Save")}, {"eep", "sra", "fla", "mpk"}, {"pj", "pj#"}, {"n64", "z64", "v64", "ndd"},
                     {"{rom}"}));
  rows.push_back(row("mupen64plus", "Mupen64Plus", {"Nintendo 64"}, S::ByStem,
                     {"mupen64plus*.exe", "mupen64plus", "mupen64plus-ui-console"}, none, {"mupen64plus.cfg"},
                     {save("save")}, {"eep", "sra", "fla", "mpk"}, {"st#"}, {"n64", "z64", "v64"}, {"{rom}"}));
  rows.push_back(row("simple64", "simple64", {"Nintendo 64"}, S::ByStem, {"simple64-gui.exe", "simple64-gui"},
                     "io.github.simple64.simple64", {"mupen64plus.cfg"}, {save("save")}, {"eep", "sra", "fla", "mpk"},
                     {"st#"}, {"n64", "z64", "v64"}, {"{rom}"}));
  rows.push_back(row("rmg", "Rosalie's Mupen GUI", {"Nintendo 64"}, S::ByStem, {"rmg.exe", "RMG"},
                     "com.github.Rosalie241.RMG", {"mupen64plus.cfg"}, {save("Save/Game"), state("Save/State")},
                     {"eep", "sra", "fla", "mpk"}, {"st#"}, {"n64", "z64", "v64", "ndd"}, {"{rom}"}));
  rows.push_back(row("citra", "Citra", {"Nintendo 3DS"}, S::Shared,
                     {"citra-qt.exe", "citra.exe", "citra-qt", "citra", "citra-qt.app"}, "org.citra_emu.citra",
                     {"qt-config.ini"}, {save("sdmc"), state("states")}, {}, {},
                     {"3ds", "cci", "cxi", "cia", "3dsx", "app", "elf", "axf"}, {"{rom}"}));
  rows.push_back(row("azahar", "Azahar", {"Nintendo 3DS"}, S::Shared, {"azahar*.exe", "azahar", "Azahar.app"},
                     "org.azahar_emu.Azahar", {"qt-config.ini"}, {save("sdmc"), state("states")}, {}, {},
                     {"3ds", "cci", "cxi", "cia", "3dsx", "zar"}, {"{rom}"}));
  rows.push_back(row("lime3ds", "Lime3DS", {"Nintendo 3DS"}, S::Shared, {"lime3ds*.exe", "lime3ds", "Lime3DS.app"},
                     "io.github.lime3ds.Lime3DS", {"qt-config.ini"}, {save("sdmc"), state("states")}, {}, {},
                     {"3ds", "cci", "cxi", "cia", "3dsx", "zar"}, {"{rom}"}));
  rows.push_back(row("ryujinx", "Ryujinx", {"Nintendo Switch"}, S::Shared,
                     {"ryujinx.exe", "ryujinx", "Ryujinx.app", "ryujinx.headless.sdl2"}, "org.ryujinx.Ryujinx",
                     {"Config.json"}, {save("bis/user/save")}, {}, {}, {"nsp", "xci", "nca", "nro", "nso"}, {"{rom}"}));
  rows.push_back(row("yuzu", "yuzu", {"Nintendo Switch"}, S::Shared, {"yuzu.exe", "yuzu", "yuzu*.appimage"},
                     "org.yuzu_emu.yuzu", {"qt-config.ini"}, {save("nand/user/save")}, {}, {},
                     {"nsp", "nsz", "xci", "nca", "nro", "nso"}, {"-g", "{rom}"}));
  rows.push_back(row("sudachi", "Sudachi", {"Nintendo Switch"}, S::Shared, {"sudachi.exe", "sudachi"}, none,
                     {"qt-config.ini"}, {save("nand/user/save")}, {}, {}, {"nsp", "nsz", "xci", "nca", "nro", "nso"},
                     {"-g", "{rom}"}));
  rows.push_back(row("citron", "Citron", {"Nintendo Switch"}, S::Shared, {"citron.exe", "citron", "citron*.appimage"},
                     none, {"qt-config.ini"}, {save("nand/user/save")}, {}, {},
                     {"nsp", "nsz", "xci", "nca", "nro", "nso"}, {"-g", "{rom}"}));
  rows.push_back(row("eden", "Eden", {"Nintendo Switch"}, S::Shared, {"eden.exe", "eden", "eden*.appimage"}, none,
                     {"qt-config.ini"}, {save("nand/user/save")}, {}, {}, {"nsp", "nsz", "xci", "nca", "nro", "nso"},
                     {"-g", "{rom}"}));
  rows.push_back(row("cemu", "Cemu", {"Wii U"}, S::Shared, {"cemu.exe", "cemu", "Cemu.app", "cemu*.appimage"},
                     "info.cemu.Cemu", {"settings.xml"}, {save("mlc01/usr/save")}, {}, {},
                     {"wud", "wux", "wua", "rpx", "elf"}, {"-g", "{rom}"}));
  rows.push_back(
      row("duckstation", "DuckStation", {"PlayStation"}, S::ByStem,
          {"duckstation-qt*.exe", "duckstation-nogui*.exe", "duckstation-qt", "duckstation-nogui", "DuckStation.app",
           "duckstation*.appimage"},
          "org.duckstation.DuckStation", {"settings.ini"}, {save("memcards"), state("savestates")}, {"mcd"}, {"sav"},
          {"cue", "bin", "img", "iso", "chd", "ecm", "mds", "pbp", "m3u", "psexe", "psf", "minipsf"}, {"{rom}"}));
  rows.push_back(row("epsxe", "ePSXe", {"PlayStation"}, S::Shared, {"epsxe*.exe", "epsxe", "ePSXe.app"}, none, {},
                     {save("memcards"), state("sstates")}, {"mcr"}, {"#"},
                     {"cue", "bin", "iso", "img", "chd", "pbp", "ecm", "mds", "m3u"}, {"-nogui", "-loadbin", "{rom}"}));
  rows.push_back(row("pcsx-redux", "PCSX-Redux", {"PlayStation"}, S::Shared,
                     {"pcsx-redux*.exe", "pcsx-redux", "PCSX-Redux.app"}, none, {"pcsx.json"}, {save("memcards")},
                     {"mcd", "mcr"}, {"sstate"}, {"cue", "bin", "iso", "img", "chd", "ccd", "mdf"},
                     {"-run", "-iso", "{rom}"}));
  rows.push_back(row("rpcs3", "RPCS3", {"PlayStation 3"}, S::Shared,
                     {"rpcs3.exe", "rpcs3", "RPCS3.app", "rpcs3*.appimage"}, "net.rpcs3.RPCS3", {"config.yml"},
                     {save("dev_hdd0/home/00000001/savedata")}, {}, {}, {"bin", "iso", "pkg"}, {"--no-gui", "{rom}"}));
  rows.push_back(row("shadps4", "shadPS4", {"PlayStation 4"}, S::Shared,
                     {"shadps4.exe", "shadps4", "shadps4*.appimage"}, "net.shadps4.shadPS4", {"config.toml"},
                     {save("user/savedata")}, {}, {}, {"bin", "pkg"}, {"{rom}"}));
  rows.push_back(row("vita3k", "Vita3K", {"PS Vita"}, S::Shared, {"vita3k.exe", "vita3k", "Vita3K.app"}, none,
                     {"config.yml"}, {save("ux0/user/00/savedata")}, {}, {}, {"vpk", "zip"}, {}));
  rows.push_back(row("xemu", "xemu", {"Xbox"}, S::Shared, {"xemu.exe", "xemu", "xemu.app", "xemu*.appimage"},
                     "app.xemu.xemu", {"xemu.toml"}, {}, {"qcow2"}, {}, {"iso", "xiso"}, {"-dvd_path", "{rom}"}));
  rows.push_back(row("xenia", "Xenia", {"Xbox 360"}, S::Shared, {"xenia*.exe"}, none, {"xenia.config.toml"},
                     {save("content")}, {}, {}, {"iso", "xex", "zar"}, {"{rom}"}));
  rows.push_back(row("flycast", "Flycast", {"Dreamcast", "Arcade"}, S::Shared,
                     {"flycast.exe", "flycast", "Flycast.app"}, "org.flycast.Flycast", {"emu.cfg"}, {save("data")},
                     {"bin"}, {"state"}, {"gdi", "cdi", "chd", "cue", "zip", "7z"}, {"{rom}"}));
  rows.push_back(row("redream", "Redream", {"Dreamcast"}, S::Shared, {"redream.exe", "redream"}, none, {"redream.cfg"},
                     {save("saves")}, {"bin"}, {"state"}, {"gdi", "cdi", "chd", "cue"}, {"{rom}"}));
  rows.push_back(row("kronos", "Kronos", {"Saturn"}, S::Shared, {"kronos.exe", "kronos"}, none, {"kronos.ini"},
                     {save("backup")}, {"bkr"}, {"yss"}, {"cue", "ccd", "mdf", "chd", "iso"}, {"-i", "{rom}"}));
  rows.push_back(row("kega-fusion", "Kega Fusion", {"Mega Drive", "Master System", "Game Gear"}, S::ByStem,
                     {"fusion.exe", "kega-fusion"}, none, {"Fusion.ini"}, {save("Saves")}, {"srm"}, {"gs#", "gs"},
                     {"md", "gen", "smd", "32x", "sms", "gg"}, {"{rom}"}));
  rows.push_back(row("blastem", "BlastEm", {"Mega Drive", "Master System"}, S::ByStem, {"blastem.exe", "blastem"}, none,
                     {"blastem.cfg"}, {}, {"sram"}, {"gst"}, {"md", "gen", "smd", "sms"}, {"{rom}"}));
  rows.push_back(row("mame", "MAME", {"Arcade"}, S::ByStem, {"mame.exe", "mame64.exe", "mame", "mame64", "MAME.app"},
                     none, {"mame.ini"}, {save("nvram"), state("sta")}, {"nv"}, {"sta"}, {"zip", "7z", "chd"},
                     {"-rompath", "{rom_dir}", "{rom_stem}"}));
  rows.push_back(row("supermodel", "Supermodel", {"Arcade"}, S::ByStem, {"supermodel.exe", "supermodel"}, none,
                     {"Supermodel.ini"}, {save("NVRAM"), state("Saves")}, {"nv"}, {"st#"}, {"zip"}, {"{rom}"}));
  rows.push_back(row("bizhawk", "BizHawk", {"Multi-system"}, S::ByStem,
                     {"emuhawk.exe", "emuhawkmono.sh", "discohawk.exe"}, none, {"config.ini"},
                     {save("*/SaveRAM"), state("*/State")}, {"saveram"}, {"state"},
                     {"nes", "fds", "sfc", "smc", "gb",  "gbc", "gba", "n64", "z64", "v64", "md",  "gen",
                      "sms", "gg",  "pce", "ws",  "wsc", "a26", "a78", "lnx", "ngp", "ngc", "cue", "bin"},
                     {"{rom}"}));
  rows.push_back(row("mednafen", "Mednafen", {"Multi-system"}, S::ByStem, {"mednafen.exe", "mednafen"}, none,
                     {"mednafen.cfg"}, {save("sav"), state("mcs")}, {"sav", "bkr"}, {"mc#"},
                     {"pce", "ws", "wsc", "ngp", "ngc", "lnx", "vb", "cue", "ccd", "mdf"}, {"{rom}"}));
  rows.push_back(row("ares", "ares", {"Multi-system"}, S::ByStem, {"ares.exe", "ares", "ares.app"}, "dev.ares.ares",
                     {"settings.bml"}, {}, {}, {"bst"},
                     {"nes", "sfc", "smc", "gb", "gbc", "gba", "n64", "z64", "v64", "md",
                      "gen", "32x", "sms", "gg", "pce", "ws",  "wsc", "ngp", "ngc", "rom"},
                     {"{rom}"}));
  rows.push_back(row("scummvm", "ScummVM", {"Point-and-click"}, S::Shared, {"scummvm.exe", "scummvm", "ScummVM.app"},
                     "org.scummvm.ScummVM", {"scummvm.ini"}, {save("saves")}, {}, {}, {}, {}));
  rows.push_back(row("stella", "Stella", {"Atari 2600"}, S::ByStem, {"stella.exe", "stella", "Stella.app"},
                     "io.github.stella_emu.Stella", {"stella.ini"}, {}, {}, {"st#"}, {"a26", "bin"}, {"{rom}"}));
  return rows;
}

}  // namespace

const std::vector<Emulator>& builtin_emulators() {
  static const std::vector<Emulator> kRows = make_rows();
  return kRows;
}

}  // namespace pq::emulators
