// Simulated machines for the tests, written as machine files in the test's
// working directory and named by STORAGEDIAG_MACHINE (the library's
// simulated services and the stand-in engine read it).
using System;
using System.IO;

namespace StorageDiag.Tests
{
    public static class Machines
    {
        // The built-in machine's devices, by host device id.
        public const string SataSsd = @"SCSI\DISK&VEN_KALDRA&PROD_KS870_SATA_SSD\4&2F1A3C5D&0&000000";
        public const string RaidVolume = @"SCSI\DISK&VEN_VESK&PROD_RAID_1_VOLUME\4&3A4B5C6D&0&000100";

        // One SATA disk whose short test paces its progress, so that the test
        // is still running when the host acts.
        public const string SlowDisk = @"SCSI\DISK&VEN_SLOW&PROD_SSD\4&1&0&000000";
        public const string SlowDiskEntryId = @"SCSI\DISK&VEN_SLOW&PROD";

        // Named, not left unset: with no machine named the library asks the
        // system's own drives.
        public static void UseBuiltIn()
        {
            Environment.SetEnvironmentVariable("STORAGEDIAG_MACHINE", "builtin");
        }

        public static void UseSlowDisk(int paceMs)
        {
            Use("{\"devices\": [{\"name\": \"slow\", \"bus\": \"SATA\", \"model\": \"Slow SSD\", \"serial\": \"SLOW0001\","
                + " \"pnpDeviceId\": \"" + Json(SlowDisk) + "\", \"mnemonic\": \"SATA:0\", \"diskNumber\": 0,"
                + " \"selfTest\": {\"paceMs\": " + paceMs + "}}]}");
        }

        public static void UseMalformedConfiguration()
        {
            Use("{\"configurationRun\": {\"file\": \"Malformed\"}, \"devices\": [{\"name\": \"disk\", \"mnemonic\": \"SATA:0\","
                + " \"pnpDeviceId\": \"PNP\\\\DISK\", \"serial\": \"S1\", \"diskNumber\": 0}]}");
        }

        static void Use(string json)
        {
            string path = Path.Combine(Directory.GetCurrentDirectory(), "sim_machine.json");
            File.WriteAllText(path, json);
            Environment.SetEnvironmentVariable("STORAGEDIAG_MACHINE", path);
        }

        static string Json(string text)
        {
            return text.Replace("\\", "\\\\").Replace("\"", "\\\"");
        }
    }
}
