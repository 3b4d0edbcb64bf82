// This machine's hardware figures: the wire-form parsers with their tables,
// and the probes over prepared /sys, /proc and os-release trees.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "in_game/hardware.hpp"
#include "support/file_tree.hpp"
#include "support/temp_dir.hpp"

namespace pq::in_game {
namespace {

using pq::testing::spit;
using pq::testing::TempDir;

// Unsigned and 64 bits wide, so that products such as kGiB * 2555 below are computed without
// overflow.
constexpr std::uint64_t kGiB = 1ull << 30;

TEST(HardwareWireForms, ChassisTypesMakeTheHint) {
  // Each run of digits in the text is taken as a type, and one laptop type among them is enough:
  // "3,9" is a laptop through 9. 4294967296 doesn't fit 32 bits and is skipped, so alone it leaves
  // the source "unknown", while "4294967296,10" is still decided by 10. The source reads
  // "wmi_chassis" as soon as one number was usable, laptop or not.
  struct Case {
    std::string text;
    bool laptop;
    std::string source;
  } cases[] = {
      {"3", false, "wmi_chassis"},     {"3,9", true, "wmi_chassis"},     {"", false, "unknown"},
      {"x 31 y", true, "wmi_chassis"}, {"4294967296", false, "unknown"}, {"4294967296,10", true, "wmi_chassis"},
      {"17\n", false, "wmi_chassis"},  {"no digits", false, "unknown"},
  };
  for (const Case& c : cases) {
    const ChassisHint hint = chassis_hint_from_types(c.text);
    EXPECT_EQ(hint.is_laptop, c.laptop) << c.text;
    EXPECT_EQ(hint.source, c.source) << c.text;
  }
}

TEST(HardwareWireForms, TheStorageLine) {
  // Four fields split by bars, of which the third is the free space and the fourth the total. NVMe
  // in either of the first two fields decides the kind, as in "RAID|nvme". A zero total drops the
  // "/ total" part of the label, and two zeros leave the kind alone. A figure may have a plus
  // sign, but a leading blank, a minus or a value past 32 bits rejects the line, as do fewer than
  // four fields; a fifth is ignored.
  struct Case {
    std::string line;
    std::optional<StorageKind> kind;  // none: the line does not parse
    std::string label;
  } cases[] = {
      {"NVMe|SSD|120|476\r\n", StorageKind::NVME, "NVMe · 120 GB free / 476 GB"},
      {"SATA|HDD|0|0", StorageKind::HDD, "HDD"},
      {"SATA|Unspecified|50|0", StorageKind::HDD, "HDD · 50 GB free"},
      {"USB|SCM|1|2", StorageKind::SSD, "SSD · 1 GB free / 2 GB"},
      {"SATA|Solid State|+3|4|extra", StorageKind::SSD, "SSD · 3 GB free / 4 GB"},
      {"RAID|nvme|1|1", StorageKind::NVME, "NVMe · 1 GB free / 1 GB"},
      {"SATA||1|1", StorageKind::SSD, "SSD · 1 GB free / 1 GB"},
      {"SATA|HDD| 50|0", std::nullopt, ""},
      {"SATA|HDD|-1|0", std::nullopt, ""},
      {"SATA|HDD|4294967296|0", std::nullopt, ""},
      {"SATA|HDD|1", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    auto info = storage_from_line(c.line);
    // Once both sides agree on having a value, c.kind can be dereferenced wherever info is set. A
    // mismatch ends the whole test, not just this row.
    ASSERT_EQ(info.has_value(), c.kind.has_value()) << c.line;
    if (!info) continue;
    EXPECT_EQ(info->kind, *c.kind) << c.line;
    EXPECT_EQ(info->label, c.label) << c.line;
    // The line carries no mount point; this form always reports the same one.
    EXPECT_EQ(info->mount_point, "C:\\");
  }
  // Rounds to the nearest whole GiB with halves going up, so 255.5 becomes 256 and the figure just
  // below 255.4 becomes 255.
  EXPECT_EQ(whole_gib(kGiB * 2555 / 10), 256u);  // 255.5 GiB
  EXPECT_EQ(whole_gib(kGiB * 2554 / 10), 255u);
  // Nearly 2^64 bytes is about 2^34 GiB, more than 32 bits hold, so the result stops at the
  // largest 32-bit value. The rounding must not wrap on the way, as adding half a GiB to this
  // input would.
  EXPECT_EQ(whole_gib(~0ull), 4294967295u);
}

TEST(HardwareWireForms, OsLabels) {
  // For Windows the third part of the version decides: 22000 and up is 11, 21999 is 10, and the
  // name is matched in any case. A version without a numeric third part, or one not starting with
  // 10.0, is shown as it came. A Windows edition has its last word put in readable form, so
  // "Professional" becomes "Pro". Elsewhere the edition is the whole label, and without one the
  // version follows the name unless it is "unknown".
  struct Case {
    std::string name, version;
    std::optional<std::string> edition;
    std::string label;
  } cases[] = {
      {"Windows", "10.0.22631", "Windows 11 Professional", "Windows 11 Pro"},
      {"Windows", "10.0.19045", "Windows 10 EnterpriseS", "Windows 10 Enterprise LTSC"},
      {"Windows", "10.0.22631", "Windows 11 Enterprise", "Windows 11 Enterprise"},
      {"Windows", "10.0.22631", "Windows 11 ProfessionalWorkstation", "Windows 11 Pro for Workstations"},
      {"Windows", "10.0.22631", "Windows 11 CoreSingleLanguage", "Windows 11 Home Single Language"},
      {"Windows", "10.0.22631", "Windows 11 Core", "Windows 11 Home"},
      {"Windows", "10.0.22000", std::nullopt, "Windows 11"},
      {"windows", "10.0.21999", std::nullopt, "Windows 10"},
      {"Windows", "10.0", std::nullopt, "Windows 10.0"},
      {"Windows", "6.3.9600", std::nullopt, "Windows 6.3.9600"},
      {"Windows", "10.x.22000", std::nullopt, "Windows 10.x.22000"},
      {"Debian GNU/Linux", "12", "Debian GNU/Linux 12 (bookworm)", "Debian GNU/Linux 12 (bookworm)"},
      {"Linux", "unknown", std::nullopt, "Linux"},
      {"Debian GNU/Linux", "12", std::nullopt, "Debian GNU/Linux 12"},
  };
  for (const Case& c : cases) EXPECT_EQ(os_label(c.name, c.version, c.edition), c.label) << c.version;
}

// A machine as the probes see it, below a folder of its own.
struct MachineTree : ::testing::Test {
  // gtest builds a new fixture object for each test, so files laid down by one test don't reach
  // the next.
  TempDir root;
  // The path must not start with a slash: joining an absolute path with operator/ discards the
  // left side, and the write would land outside the test's folder.
  void file(const std::string& relative, const std::string& text) { spit(root.path() / relative, text); }
  void root_on(const std::string& device) {
    // Another mount stands first, so the probe has to pick the line by its mount point and not by
    // its position.
    file("proc/self/mounts", "proc /proc proc rw 0 0\n" + device + " / ext4 rw 0 0\n");
  }
};

TEST_F(MachineTree, ChassisFromTheFirmware) {
  EXPECT_EQ(probe_chassis_hint(root.path()).source, "unknown");  // nothing to read
  for (auto [text, laptop, source] : {std::tuple{"3\n", false, "wmi_chassis"}, std::tuple{"3,9", true, "wmi_chassis"},
                                      std::tuple{"", false, "unknown"}}) {
    file("sys/class/dmi/id/chassis_type", text);
    // The same file is rewritten on each pass, so the probe must read it anew on every call; a
    // remembered answer would fail the second row. An empty file counts like a missing one.
    const ChassisHint hint = probe_chassis_hint(root.path());
    EXPECT_EQ(hint.is_laptop, laptop) << text;
    EXPECT_EQ(hint.source, source) << text;
  }
}

TEST_F(MachineTree, TheKindOfTheDiskUnderTheRoot) {
  // A partition answers for its disk: sda1 sits inside sda, as in sysfs.
  file("sys/block_devices/sda/queue/rotational", "1\n");
  file("sys/block_devices/sda/sda1/partition", "1\n");
  file("sys/block_devices/vda/queue/rotational", "0\n");
  // Reports the same rotational 0 as vda, so that flag alone can't separate NVME from SSD; the
  // device's name has to.
  file("sys/block_devices/nvme0n1/queue/rotational", "0\n");
  file("sys/block_devices/nvme0n1/nvme0n1p2/partition", "2\n");
  // dm-0, an encrypted volume on the NVMe partition, is what /dev/mapper/root links to.
  file("sys/block_devices/dm-0/queue/rotational", "0\n");
  // dm-0's own flag would make it a plain SSD. The expected NVME is reached only by following
  // slaves to the partition and from there to its disk.
  std::filesystem::create_directories(root.path() / "sys/block_devices/dm-0/slaves/nvme0n1p2");
  std::filesystem::create_directories(root.path() / "dev/mapper");
  // Nothing creates dev/dm-0 in the tree, so this link dangles. The probe has to take the name
  // dm-0 from the link itself, without opening what it points to.
  std::filesystem::create_symlink("../dm-0", root.path() / "dev/mapper/root");
  std::filesystem::create_directories(root.path() / "sys/class/block");
  // sys/class/block is flat, so the disk of a partition shows only in the link's target: sda1
  // leads to sda/sda1, whose parent is sda. The disk nvme0n1 has no link here and can be reached
  // only through its partition's folder.
  for (auto [link, target] : {std::pair{"sda", "sda"}, std::pair{"sda1", "sda/sda1"}, std::pair{"vda", "vda"},
                              std::pair{"nvme0n1p2", "nvme0n1/nvme0n1p2"}, std::pair{"dm-0", "dm-0"}})
    std::filesystem::create_directory_symlink(root.path() / "sys/block_devices" / target,
                                              root.path() / "sys/class/block" / link);
  // "overlay" names no device below /dev, so nothing in the tree describes it and the answer falls
  // back to SSD.
  struct Case {
    std::string device;
    StorageKind kind;
  } cases[] = {
      {"/dev/nvme0n1p2", StorageKind::NVME}, {"/dev/sda1", StorageKind::HDD}, {"/dev/sda", StorageKind::HDD},
      {"/dev/vda", StorageKind::SSD},        {"overlay", StorageKind::SSD},   {"/dev/mapper/root", StorageKind::NVME},
  };
  for (const Case& c : cases) {
    root_on(c.device);
    const PrimaryStorageInfo info = probe_primary_storage(root.path());
    EXPECT_EQ(info.kind, c.kind) << c.device;
    EXPECT_EQ(info.mount_point, "/");
    EXPECT_GT(info.total_space_gb + info.free_space_gb + 1, 0u);
    // The space figures aren't part of the prepared tree and vary by machine, so the expected
    // label is built from the figures the probe itself reported.
    EXPECT_EQ(info.label, storage_label(c.kind, info.free_space_gb, info.total_space_gb)) << c.device;
  }
  EXPECT_EQ(probe_primary_storage(root.path() / "missing").label, "Unknown drive");

  // Words apart by any blanks, a last line without its line feed, a line of
  // one word: the last mount on "/" is still the one in use.
  file("proc/self/mounts", "/dev/sda / ext4 rw 0 0\n/dev/vda\t \t/\text4 rw 0 0\n/dev/sda\n/dev/sda  /home ext4 rw");
  EXPECT_EQ(probe_primary_storage(root.path()).kind, StorageKind::SSD);
  // The disks change places, and the last line stops after the mount point: device and mount point
  // are all the probe needs from a line.
  file("proc/self/mounts", "/dev/vda / ext4 rw 0 0\n/dev/sda1 /");
  EXPECT_EQ(probe_primary_storage(root.path()).kind, StorageKind::HDD);
}

TEST_F(MachineTree, ProcessorsFromCpuinfoAndCpufreq) {
  std::string cpuinfo;
  for (int cpu = 0; cpu < 4; ++cpu)
    cpuinfo += "processor\t: " + std::to_string(cpu) +
               "\nmodel name\t:  Example CPU 9000  \nphysical id\t: 0\ncore id\t: " + std::to_string(cpu / 2) +
               "\ncpu MHz\t\t: 1200.400\n\n";
  // Four processors share core ids 0, 0, 1, 1 on one physical id, which makes four logical and two
  // physical cores.
  file("proc/cpuinfo", cpuinfo);
  CpuHardwareDetails details = cpu_hardware_details(root.path());
  EXPECT_EQ(details.logical_cores, 4u);
  EXPECT_EQ(details.physical_cores, 2u);
  // The fraction of 1200.400 is dropped.
  EXPECT_EQ(details.max_frequency_mhz, 1200u);  // no cpufreq: cpuinfo's speed
  EXPECT_EQ(cpu_brand(root.path()), "Example CPU 9000");

  file("sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq", "3600000\n");
  // cpufreq files count in kHz, so 4700000 is 4700 MHz. The highest processor wins over cpu0's
  // 3600, over cpuinfo's 1200, and over cpu1 and cpu2 having no file at all.
  file("sys/devices/system/cpu/cpu3/cpufreq/cpuinfo_max_freq", "4700000\n");
  EXPECT_EQ(cpu_hardware_details(root.path()).max_frequency_mhz, 4700u);

  // Nothing readable: one core, no frequency, no brand.
  details = cpu_hardware_details(root.path() / "missing");
  // The core counts never fall to zero, even with nothing to read. The frequency does use 0 for
  // "not known", and the brand uses an empty optional.
  EXPECT_EQ(details.logical_cores, 1u);
  EXPECT_EQ(details.physical_cores, 1u);
  EXPECT_EQ(details.max_frequency_mhz, 0u);
  EXPECT_EQ(cpu_brand(root.path() / "missing"), std::nullopt);
}

TEST_F(MachineTree, TheOsFromOsRelease) {
  // PRETTY_NAME stands first on purpose of the check below: its line contains the text NAME= as
  // well, so a plain search for that text would return the pretty name as the name. The quotes are
  // not part of the values.
  file("etc/os-release",
       "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n");
  OsDisplayInfo os = os_display_info(root.path());
  EXPECT_EQ(os.label, "Debian GNU/Linux 12 (bookworm)");
  EXPECT_EQ(os.name, "Debian GNU/Linux");
  EXPECT_EQ(os.version, "12");
  EXPECT_EQ(os.edition, "Debian GNU/Linux 12 (bookworm)");
  file("etc/os-release", "NAME=Arch\n");
  os = os_display_info(root.path());
  // Without PRETTY_NAME there is no edition, and the label is put together from the name and
  // version.
  EXPECT_EQ(os.edition, std::nullopt);
  EXPECT_EQ(os.label, "Arch");                               // no version: the name alone
  file("etc/os-release", "NAME=Arch\nVERSION_ID=\"2024\"");  // no final line feed
  os = os_display_info(root.path());
  EXPECT_EQ(os.label, "Arch 2024");
}

// The probes read files: a program they might start (found through PATH)
// leaves a mark.
TEST_F(MachineTree, NoProbeStartsAProcess) {
  const auto bin = root.path() / "bin";
  const auto mark = root.path() / "started";
  for (const char* name : {"powershell", "sh", "bash", "lsblk", "lscpu", "df", "cat", "udevadm", "dmidecode"}) {
    file("bin/" + std::string(name), "#!/bin/sh\necho \"$0\" >> '" + mark.string() + "'\n");
    std::filesystem::permissions(bin / name, std::filesystem::perms::owner_all);
  }
  const char* old_path = std::getenv("PATH");
  // Copied before PATH is changed, because setenv may invalidate the pointer that getenv returned.
  const std::string saved = old_path ? old_path : "";
  ::setenv("PATH", bin.c_str(), 1);
  // Called without a root, so the probes look at the real machine. Their answers differ from one
  // machine to another and are ignored; only the mark counts.
  probe_chassis_hint();
  probe_primary_storage();
  cpu_hardware_details();
  cpu_brand();
  os_display_info();
  ::setenv("PATH", saved.c_str(), 1);
  EXPECT_FALSE(std::filesystem::exists(mark)) << pq::testing::slurp(mark);
}

}  // namespace
}  // namespace pq::in_game
