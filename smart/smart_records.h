// The records of the SMART data collection: the IDENTIFY DEVICE data as
// far as it is read, one ATA SMART attribute, and the attributes of one
// physical drive.
#pragma once

#include <cstddef>
#include <cstdint>

// Words 0 to 127 of the ATA IDENTIFY DEVICE data. Texts hold the two
// characters of every 16-bit word in swapped order and are padded with
// spaces by the drive.
struct ST_IDSECTOR {
  std::uint16_t wordsBeforeSerial[10];    // words 0-9
  char serialNumber[20];                  // words 10-19
  std::uint16_t wordsBeforeFirmware[3];   // words 20-22
  char firmwareRevision[8];               // words 23-26
  char modelNumber[40];                   // words 27-46
  std::uint16_t wordsAfterModel[81];      // words 47-127
};

static_assert(sizeof(ST_IDSECTOR) == 256);
static_assert(offsetof(ST_IDSECTOR, serialNumber) == 20);
static_assert(offsetof(ST_IDSECTOR, firmwareRevision) == 46);
static_assert(offsetof(ST_IDSECTOR, modelNumber) == 54);

// One ATA SMART attribute; attributeId 0 never names a valid record.
struct ST_SMART_INFO {
  std::uint8_t attributeId;
  std::int32_t rawValue;  // the low 32 bits of the 48-bit raw value
  std::uint8_t currentValue;
  std::uint8_t worstValue;
  std::int32_t threshold;  // 0 until the threshold sector names the id
};

// The attributes of the last ATA read of one drive, in table order.
struct ST_DRIVE_SMART {
  ST_SMART_INFO attributes[256];
  std::uint8_t attributeCount;  // valid records in attributes; at most 30
  std::uint8_t driveNumber;
};

// Where attributeIndex finds a record: a position in the drives table
// rather than an address, so that a copied object designates its own.
struct ST_SMART_POSITION {
  std::uint8_t driveNumber;
  std::uint8_t recordIndex;
};
