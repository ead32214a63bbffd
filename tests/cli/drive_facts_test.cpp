// What info reads of a drive: IDENTIFY DEVICE's texts, capacity, sector
// size, rotation and SMART and self-test support with the SMART data's
// polling times; Identify Controller's facts.
#include <gtest/gtest.h>

#include <string>

#include "cli/drive_facts.h"

namespace {

using storagediag_cli::SmartSector;

void PutWord(SmartSector& s, int word, unsigned value) {
  s[2 * word] = static_cast<std::uint8_t>(value);
  s[2 * word + 1] = static_cast<std::uint8_t>(value >> 8);
}

// An ATA text field: two characters per word, swapped, padded with spaces.
void PutText(SmartSector& s, int word, int words, const std::string& text) {
  std::string padded = text;
  padded.resize(2 * words, ' ');
  for (int i = 0; i < words; ++i) {
    s[2 * (word + i)] = static_cast<std::uint8_t>(padded[2 * i + 1]);
    s[2 * (word + i) + 1] = static_cast<std::uint8_t>(padded[2 * i]);
  }
}

TEST(DriveFacts, AtaIdentityCapacityAndSelfTests) {
  SmartSector id{};
  PutText(id, 10, 10, "  WD-WX12345");
  PutText(id, 23, 4, "82.00A82");
  PutText(id, 27, 20, "Vesk HD4000 4TB");
  PutWord(id, 60, 0xFFFF);  // the 28-bit count is capped; the 48-bit one counts
  PutWord(id, 61, 0x0FFF);
  PutWord(id, 83, 0x4400);  // 48-bit addresses, valid
  PutWord(id, 100, 0x0000);
  PutWord(id, 101, 0xD1C0);  // 0x1D1C0000 = 488,374,272 sectors of 4096 bytes
  PutWord(id, 102, 0x1D1C);
  PutWord(id, 106, 0x5000);  // valid, logical sector longer than 256 words
  PutWord(id, 117, 2048);    // 2048 words
  PutWord(id, 82, 0x0001);
  PutWord(id, 85, 0x0000);   // SMART supported but turned off
  PutWord(id, 84, 0x4002);
  PutWord(id, 217, 7200);
  SmartSector data{};
  data[367] = 0x31;  // off-line, self-tests, conveyance
  data[372] = 2;
  data[373] = 0xFF;  // the extended time is the word at 375
  data[375] = 0x2C;
  data[376] = 0x01;  // 300 minutes
  const auto f = storagediag_cli::AtaFactsOf(id, data);
  EXPECT_EQ(f.model, "Vesk HD4000 4TB");
  EXPECT_EQ(f.serial, "WD-WX12345");
  EXPECT_EQ(f.firmware, "82.00A82");
  EXPECT_EQ(f.sectors, 0x1D1CD1C00000ull);
  EXPECT_EQ(f.logicalSectorBytes, 4096u);
  EXPECT_EQ(f.rotationRpm, 7200);
  EXPECT_TRUE(f.smartSupported);
  EXPECT_FALSE(f.smartEnabled);
  EXPECT_TRUE(f.selfTestSupported);
  EXPECT_TRUE(f.conveyanceSupported);
  EXPECT_EQ(f.shortPollingMinutes, 2);
  EXPECT_EQ(f.extendedPollingMinutes, 300);
  const std::string text = storagediag_cli::FormatAtaFacts(f);
  EXPECT_NE(text.find("SMART:                  supported, disabled"), std::string::npos) << text;
  EXPECT_NE(text.find("Recommended polling:    short 2 min, extended 300 min"), std::string::npos) << text;
  EXPECT_NE(text.find("sectors of 4096 bytes"), std::string::npos) << text;
  EXPECT_NE(text.find("7200 rpm"), std::string::npos) << text;

  // A solid-state drive of 28-bit addresses, no SMART data: no polling times.
  SmartSector small{};
  PutWord(small, 60, 1000);
  PutWord(small, 217, 1);
  const auto s = storagediag_cli::AtaFactsOf(small, std::nullopt);
  EXPECT_EQ(s.sectors, 1000u);
  EXPECT_EQ(s.logicalSectorBytes, 512u);
  EXPECT_EQ(s.rotationRpm, 0);
  EXPECT_FALSE(s.selfTestSupported);
  EXPECT_EQ(s.extendedPollingMinutes, std::nullopt);
  EXPECT_NE(storagediag_cli::FormatAtaFacts(s).find("solid state"), std::string::npos);
}

// The world-wide name of words 108 to 111, most significant word first,
// where its NAA field says it is one (5h); none when the words are 0 or
// hold something else.
TEST(DriveFacts, AtaWorldWideNameOfItsFourWords) {
  const struct {
    const char* name;
    unsigned words[4];
    const char* wwn;
  } cases[] = {
      {"a name", {0x5000, 0xC500, 0xA1B2, 0xC3D4}, "5000c500a1b2c3d4"},
      {"none", {0, 0, 0, 0}, ""},
      {"not NAA 5h", {0x6000, 0xC500, 0xA1B2, 0xC3D4}, ""},
      {"NAA 5h, the rest 0", {0x5000, 0, 0, 0}, "5000000000000000"},
  };
  for (const auto& c : cases) {
    SmartSector id{};
    for (int w = 0; w < 4; ++w) PutWord(id, 108 + w, c.words[w]);
    EXPECT_EQ(storagediag_cli::AtaFactsOf(id, std::nullopt).worldWideName, c.wwn) << c.name;
  }
}

TEST(DriveFacts, NvmeControllerFacts) {
  platform::NvmeIdentifyData d{};
  d[0] = 0x4D;
  d[1] = 0x14;  // PCI vendor 0x144D
  const std::string serial = "S5H7NX0N123456      ", model = "Kaldra KN980 NVMe SSD 1TB";
  std::copy(serial.begin(), serial.end(), d.begin() + 4);
  std::fill(d.begin() + 24, d.begin() + 64, ' ');
  std::copy(model.begin(), model.end(), d.begin() + 24);
  std::copy_n("4B2QGXA7", 8, d.begin() + 64);
  d[78] = 6;                          // controller id
  d[81] = 4;                          // version 1.4
  d[82] = 1;
  d[256] = 0x16;                      // OACS with Device Self-test
  d[316] = 90;                        // EDSTT
  d[280 + 4] = 0xE8;                  // TNVMCAP 0xE800000000 = 996,432,412,672 bytes
  d[516] = 1;
  const auto f = storagediag_cli::NvmeFactsOf(d);
  EXPECT_EQ(f.pciVendorId, 0x144D);
  EXPECT_EQ(f.serial, "S5H7NX0N123456");
  EXPECT_EQ(f.model, model);
  EXPECT_EQ(f.firmware, "4B2QGXA7");
  EXPECT_EQ(f.controllerId, 6);
  EXPECT_EQ(f.version, "1.4");
  EXPECT_EQ(f.totalCapacityBytes, "996432412672");
  EXPECT_EQ(f.namespaces, 1u);
  EXPECT_TRUE(f.selfTestSupported);
  EXPECT_EQ(f.extendedSelfTestMinutes, 90);
  EXPECT_EQ(storagediag_cli::NvmeFactsJson(f)["totalCapacityBytes"], 996432412672ull);
  d[256] = 0;
  EXPECT_EQ(storagediag_cli::NvmeFactsOf(d).extendedSelfTestMinutes, std::nullopt);
}

}  // namespace
