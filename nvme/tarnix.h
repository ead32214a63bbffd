// The device-query library tarnix (tarnix.dll): NVMe health information of
// a drive, known by its disk number (the N of \\.\PHYSICALDRIVE<N>).
//
// The library hands out objects behind the interfaces below as plain
// pointers that the caller owns; null means the object cannot be had.
// Every pointer it hands out, null included, goes back through TXDelete
// exactly once; no other way of freeing them exists (the destructors are
// not public). Operations may throw.
//
// Temperatures are whole degrees Celsius; a sensor that the drive does not
// report reads -273 (a Kelvin field of 0). 128-bit counters come as
// vesk::Carray<16>, least significant byte first, valid while their object
// lives.
#pragma once

#include <cstddef>
#include <cstdint>

#include "nvme/vesk_array.h"

namespace vesk::tarnix {

// The bus a drive sits on, numbered as the storage stack numbers it.
enum class StorageBusType : std::uint32_t {
  Unknown = 0,
  Scsi,
  Atapi,
  Ata,
  Ieee1394,
  Ssa,
  Fibre,
  Usb,
  Raid,
  Iscsi,
  Sas,
  Sata,
  Sd,
  Mmc,
  Virtual,
  FileBackedVirtual,
  Spaces,
  Nvme,
  Scm,
  Ufs,
  Max,
};

}  // namespace vesk::tarnix

namespace vesk::tarnix::nvme {

enum class NominalFormFactor : std::uint8_t {
  NotReported = 0,
  FormFactor2_5Inch = 1,
  FormFactor3_5Inch = 2,
  M2 = 3,
  AddInCard = 4,
  Bga = 5,
  Edsff = 6,
};

// The SMART / Health Information log page (identifier 02h), as the drive
// returns it. Multi-byte fields are little-endian; temperatures in Kelvin.
struct _StandardNvmeHealthInfo {
  std::uint8_t criticalWarning;
  std::uint8_t compositeTemperature[2];
  std::uint8_t availableSpare;
  std::uint8_t availableSpareThreshold;
  std::uint8_t percentageUsed;
  std::uint8_t enduranceGroupCriticalWarningSummary;
  std::uint8_t reserved7[25];
  std::uint8_t dataUnitsRead[16];
  std::uint8_t dataUnitsWritten[16];
  std::uint8_t hostReadCommands[16];
  std::uint8_t hostWriteCommands[16];
  std::uint8_t controllerBusyTime[16];
  std::uint8_t powerCycles[16];
  std::uint8_t powerOnHours[16];
  std::uint8_t unsafeShutdowns[16];
  std::uint8_t mediaAndDataIntegrityErrors[16];
  std::uint8_t numberOfErrorInformationLogEntries[16];
  std::uint8_t warningCompositeTemperatureTime[4];
  std::uint8_t criticalCompositeTemperatureTime[4];
  std::uint8_t temperatureSensor[8][2];
  std::uint8_t thermalManagementTemperature1TransitionCount[4];
  std::uint8_t thermalManagementTemperature2TransitionCount[4];
  std::uint8_t totalTimeForThermalManagementTemperature1[4];
  std::uint8_t totalTimeForThermalManagementTemperature2[4];
  std::uint8_t reserved232[280];
};

// The page in the 4096-byte buffer a protocol-specific query reads it into.
struct StandardNvmeHealthInfo {
  _StandardNvmeHealthInfo page;
  std::uint8_t rest[4096 - sizeof(_StandardNvmeHealthInfo)];
};

// The maker's vendor health page, little-endian.
struct _ProprietaryNvmeHealthInfo {
  std::uint8_t wearLevelingCount;
  std::uint8_t usedReservedBlockCountWorstCase;
  std::uint8_t usedReservedBlockCount;
  std::uint8_t abnormalInputVccVoltage;
  std::uint8_t reservedBlockCount[4];
  std::uint8_t minimumTemperature[2];
  std::uint8_t maximumTemperature[2];
  std::uint8_t accumulatedHostActiveIdleCounter[4];
  std::uint8_t accumulatedNonOperationalPowerStateCounter[4];
  std::uint8_t totalDataWrittenByController[16];
  std::uint8_t reserved36[476];
};

struct ProprietaryNvmeHealthInfo {
  _ProprietaryNvmeHealthInfo page;
  std::uint8_t rest[4096 - sizeof(_ProprietaryNvmeHealthInfo)];
};

// A protocol-specific storage query with room for its returned data.
struct StorageProtocolDataDesc {
  std::uint32_t version;
  std::uint32_t size;
  std::uint32_t protocolType;
  std::uint32_t dataType;
  std::uint32_t requestValue;
  std::uint32_t requestSubValue;
  std::uint32_t dataOffset;  // from the start of this record
  std::uint32_t dataLength;
  std::uint32_t fixedProtocolReturnData;
  std::uint32_t protocolDataRequestFlags;
  std::uint8_t data[4096 - 10 * sizeof(std::uint32_t)];
};

static_assert(sizeof(_StandardNvmeHealthInfo) == 512);
static_assert(offsetof(_StandardNvmeHealthInfo, dataUnitsRead) == 32);
static_assert(offsetof(_StandardNvmeHealthInfo, warningCompositeTemperatureTime) == 192);
static_assert(offsetof(_StandardNvmeHealthInfo, temperatureSensor) == 200);
static_assert(offsetof(_StandardNvmeHealthInfo, thermalManagementTemperature1TransitionCount) == 216);
static_assert(sizeof(StandardNvmeHealthInfo) == 4096);
static_assert(sizeof(_ProprietaryNvmeHealthInfo) == 512);
static_assert(sizeof(ProprietaryNvmeHealthInfo) == 4096);
static_assert(sizeof(StorageProtocolDataDesc) == 4096);

// The drive's standard health information, in the order of the page.
class IHealthInfo {
 public:
  // The bits of the Critical Warning byte.
  class ICriticalWarning {
   public:
    virtual std::uint8_t Raw() const = 0;  // the byte itself
    virtual bool LowAvailableSpare() const = 0;
    virtual bool TemperatureExceeded() const = 0;
    virtual bool ReliabilityDegraded() const = 0;
    virtual bool MediaReadOnly() const = 0;
    virtual bool VolatileMemoryBackupFailed() const = 0;
    virtual bool PersistentMemoryRegionUnreliable() const = 0;

   protected:
    ~ICriticalWarning() = default;
  };

  // The bits of the Endurance Group Critical Warning Summary byte.
  class IEnduranceGroupCriticalWarningSummary {
   public:
    virtual std::uint8_t Raw() const = 0;  // the byte itself
    virtual bool LowAvailableSpareCapacity() const = 0;
    virtual bool ReliabilityDegraded() const = 0;
    virtual bool ReadOnly() const = 0;

   protected:
    ~IEnduranceGroupCriticalWarningSummary() = default;
  };

  virtual const _StandardNvmeHealthInfo& Raw() const = 0;  // the whole page
  virtual ICriticalWarning* NewCriticalWarning() const = 0;
  virtual std::int32_t CompositeTemperature() const = 0;
  virtual std::uint8_t AvailableSpare() const = 0;
  virtual std::uint8_t AvailableSpareThreshold() const = 0;
  virtual std::uint8_t PercentageUsed() const = 0;
  virtual IEnduranceGroupCriticalWarningSummary* NewEnduranceGroupCriticalWarningSummary() const = 0;
  virtual const Carray<16>& DataUnitsRead() const = 0;
  virtual const Carray<16>& DataUnitsWritten() const = 0;
  virtual const Carray<16>& HostReadCommands() const = 0;
  virtual const Carray<16>& HostWriteCommands() const = 0;
  virtual const Carray<16>& ControllerBusyTime() const = 0;
  virtual const Carray<16>& PowerCycles() const = 0;
  virtual const Carray<16>& PowerOnHours() const = 0;
  virtual const Carray<16>& UnsafeShutdowns() const = 0;
  virtual const Carray<16>& MediaAndDataIntegrityErrors() const = 0;
  virtual const Carray<16>& NumberOfErrorInformationLogEntries() const = 0;
  virtual std::uint32_t WarningCompositeTemperatureTime() const = 0;
  virtual std::uint32_t CriticalCompositeTemperatureTime() const = 0;
  virtual std::int32_t TemperatureSensor1() const = 0;
  virtual std::int32_t TemperatureSensor2() const = 0;
  virtual std::int32_t TemperatureSensor3() const = 0;
  virtual std::int32_t TemperatureSensor4() const = 0;
  virtual std::int32_t TemperatureSensor5() const = 0;
  virtual std::int32_t TemperatureSensor6() const = 0;
  virtual std::int32_t TemperatureSensor7() const = 0;
  virtual std::int32_t TemperatureSensor8() const = 0;
  virtual std::uint32_t ThermalManagementTemperature1TransitionCount() const = 0;
  virtual std::uint32_t ThermalManagementTemperature2TransitionCount() const = 0;
  virtual std::uint32_t TotalTimeForThermalManagementTemperature1() const = 0;
  virtual std::uint32_t TotalTimeForThermalManagementTemperature2() const = 0;

 protected:
  ~IHealthInfo() = default;
};

// Vendor health values that the standard page does not carry.
class ICustomizedHealthInfo {
 public:
  virtual const _ProprietaryNvmeHealthInfo& Raw() const = 0;  // the whole vendor page
  virtual std::uint8_t WearLevelingCount() const = 0;
  virtual std::uint8_t UsedReservedBlockCountWorstCase() const = 0;
  virtual std::uint8_t UsedReservedBlockCount() const = 0;
  virtual std::uint32_t ReservedBlockCount() const = 0;
  virtual std::uint16_t MinimumTemperature() const = 0;
  virtual std::uint16_t MaximumTemperature() const = 0;
  virtual const Carray<16>& TotalDataWrittenByController() const = 0;
  virtual std::uint32_t AccumulatedHostActiveIdleCounter() const = 0;
  virtual std::uint32_t AccumulatedNonOperationalPowerStateCounter() const = 0;
  virtual std::uint8_t AbnormalInputVccVoltage() const = 0;

 protected:
  ~ICustomizedHealthInfo() = default;
};

}  // namespace vesk::tarnix::nvme

extern "C" {

vesk::tarnix::nvme::IHealthInfo* TXNvmNewHealthInfo(std::uint32_t diskNumber);
vesk::tarnix::nvme::ICustomizedHealthInfo* TXNvmNewCustomizedHealthInfo(std::uint32_t diskNumber);
// Releases any object the library handed out; does nothing for null.
void TXDelete(void* object);

}  // extern "C"
