#include "cli/ata_attribute_names.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace storagediag_cli {
namespace {

// By id: the names of the common default attribute table of SMART tools
// (1 to 13, 175 to 184, 187 to 209, 220 to 228, 230 to 233, 240 to 242,
// 250, 254), so that the table reads as a SMART user expects, and a few
// ids most SSDs share (170 to 174, 235). Where hard disks and SSDs mean
// different things by an id the name gives both: 202 (data address mark
// errors, or an SSD's lifetime left), 231 (temperature, or an SSD's life
// left). docs/cli.md lists the table.
constexpr std::pair<int, std::string_view> kNames[] = {
    {1, "Raw_Read_Error_Rate"},
    {2, "Throughput_Performance"},
    {3, "Spin_Up_Time"},
    {4, "Start_Stop_Count"},
    {5, "Reallocated_Sector_Ct"},
    {6, "Read_Channel_Margin"},
    {7, "Seek_Error_Rate"},
    {8, "Seek_Time_Performance"},
    {9, "Power_On_Hours"},
    {10, "Spin_Retry_Count"},
    {11, "Calibration_Retry_Count"},
    {12, "Power_Cycle_Count"},
    {13, "Read_Soft_Error_Rate"},
    {170, "Available_Reservd_Space"},
    {171, "Program_Fail_Count"},
    {172, "Erase_Fail_Count"},
    {173, "Wear_Leveling_Count"},
    {174, "Unexpect_Power_Loss_Ct"},
    {175, "Program_Fail_Count_Chip"},
    {176, "Erase_Fail_Count_Chip"},
    {177, "Wear_Leveling_Count"},
    {178, "Used_Rsvd_Blk_Cnt_Chip"},
    {179, "Used_Rsvd_Blk_Cnt_Tot"},
    {180, "Unused_Rsvd_Blk_Cnt_Tot"},
    {181, "Program_Fail_Cnt_Total"},
    {182, "Erase_Fail_Count_Total"},
    {183, "Runtime_Bad_Block"},
    {184, "End-to-End_Error"},
    {187, "Reported_Uncorrect"},
    {188, "Command_Timeout"},
    {189, "High_Fly_Writes"},
    {190, "Airflow_Temperature_Cel"},
    {191, "G-Sense_Error_Rate"},
    {192, "Power-Off_Retract_Count"},
    {193, "Load_Cycle_Count"},
    {194, "Temperature_Celsius"},
    {195, "Hardware_ECC_Recovered"},
    {196, "Reallocated_Event_Count"},
    {197, "Current_Pending_Sector"},
    {198, "Offline_Uncorrectable"},
    {199, "UDMA_CRC_Error_Count"},
    {200, "Multi_Zone_Error_Rate"},
    {201, "Soft_Read_Error_Rate"},
    {202, "Data_Addr_Mark_Or_Life"},
    {203, "Run_Out_Cancel"},
    {204, "Soft_ECC_Correction"},
    {205, "Thermal_Asperity_Rate"},
    {206, "Flying_Height"},
    {207, "Spin_High_Current"},
    {208, "Spin_Buzz"},
    {209, "Offline_Seek_Performnce"},
    {220, "Disk_Shift"},
    {221, "G-Sense_Error_Rate"},
    {222, "Loaded_Hours"},
    {223, "Load_Retry_Count"},
    {224, "Load_Friction"},
    {225, "Load_Cycle_Count"},
    {226, "Load-in_Time"},
    {227, "Torq-amp_Count"},
    {228, "Power-off_Retract_Count"},
    {230, "Head_Amplitude"},
    {231, "Temp_Or_SSD_Life_Left"},
    {232, "Available_Reservd_Space"},
    {233, "Media_Wearout_Indicator"},
    {235, "POR_Recovery_Count"},
    {240, "Head_Flying_Hours"},
    {241, "Total_LBAs_Written"},
    {242, "Total_LBAs_Read"},
    {250, "Read_Error_Retry_Rate"},
    {254, "Free_Fall_Sensor"},
};

// A new row must go in at its place by id, or the build stops here. Equal neighbours pass this
// check, and the lookup would then return the first of them.
static_assert(std::is_sorted(std::begin(kNames), std::end(kNames),
                             [](const auto& a, const auto& b) { return a.first < b.first; }));

}  // namespace

std::string_view AtaAttributeName(int id) {
  const auto found = std::lower_bound(std::begin(kNames), std::end(kNames), id,
                                      [](const auto& entry, int key) { return entry.first < key; });
  // The search gives the first entry whose id is not below the one asked for, so a gap in the
  // table has to be caught by comparing: 6 lands on the entry for 7 and is unknown. An id above
  // 254 lands on the end, which must be tested before the entry is read. The view returned points
  // to a string literal and stays valid for the whole run.
  return found != std::end(kNames) && found->first == id ? found->second : "Unknown_Attribute";
}

}  // namespace storagediag_cli
