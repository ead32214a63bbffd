// Simulated machines for the tests, written as machine files in the test's
// working directory and named by STORAGEDIAG_MACHINE (the library's
// simulated services and the stand-in engine read it).
using System;
using System.IO;
using System.Threading;

namespace StorageDiag.Tests
{
    public static class Machines
    {
        // The built-in machine's devices, by host device id.
        public const string SataSsd = @"SCSI\DISK&VEN_KALDRA&PROD_KS870_SATA_SSD\4&2F1A3C5D&0&000000";
        public const string RaidVolume = @"SCSI\DISK&VEN_VESK&PROD_RAID_1_VOLUME\4&3A4B5C6D&0&000100";

        // One SATA disk whose test reports 10 to 100 and whose engine takes
        // each step only when the test releases it through the gate, so that
        // the test orders the engine's output after what the host does.
        public const string SteppedDisk = @"SCSI\DISK&VEN_SLOW&PROD_SSD\4&1&0&000000";
        public const string SteppedDiskEntryId = @"SCSI\DISK&VEN_SLOW&PROD";

        // Named, not left unset: with no machine named the library asks the
        // system's own drives.
        public static void UseBuiltIn()
        {
            Environment.SetEnvironmentVariable("STORAGEDIAG_MACHINE", "builtin");
        }

        public static void UseSteppedDisk(EngineGate gate)
        {
            Use("{\"engineGate\": \"" + Json(gate.Folder) + "\","
                + " \"devices\": [{\"name\": \"slow\", \"bus\": \"SATA\", \"model\": \"Slow SSD\", \"serial\": \"SLOW0001\","
                + " \"pnpDeviceId\": \"" + Json(SteppedDisk) + "\", \"mnemonic\": \"SATA:0\", \"diskNumber\": 0,"
                + " \"selfTest\": {\"progress\": [10, 20, 30, 40, 50, 60, 70, 80, 90, 100]}}]}");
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

    // The stand-in engine's gate (docs/simulated-machine.md): a folder of its
    // own in which the test releases the engine's steps, one file "step-<n>"
    // per step, or all of them with a file "open". The configuration run
    // takes one step, a self-test one per progress value and one to end.
    public sealed class EngineGate : IDisposable
    {
        public readonly string Folder;
        int released;

        public EngineGate()
        {
            Folder = Path.Combine(Path.GetTempPath(), "sdgate-net-" + Guid.NewGuid().ToString("N"));
            Directory.CreateDirectory(Folder);
        }

        public void Release()
        {
            int number = Interlocked.Increment(ref released);
            File.WriteAllText(Path.Combine(Folder, "step-" + number), "");
        }

        public void Open()
        {
            File.WriteAllText(Path.Combine(Folder, "open"), "");
        }

        public void Dispose()
        {
            try { Directory.Delete(Folder, true); } catch (IOException) { }
        }
    }
}
