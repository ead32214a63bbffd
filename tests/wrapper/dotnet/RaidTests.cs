// The RAID check sequence with the sibling PCIe wrapper from the host's
// side: the binding hands the library the stand-in Tolvane.DiagWrapper of
// Pavrin.
using System;
using System.Collections.Generic;
using Tolvane;
using Vesk.Common.DiagWrapper.Helper;

namespace StorageDiag.Tests
{
    public static class RaidTests
    {
        const string ControllerId = @"PCI\VEN_1D9A&DEV_0A54&SUBSYS_00011D9A&REV_01\4&1C3B2A19&0&0008";
        const string Degraded = "PCIe link (0000:03:00.0) link speed and width now 0104 capable 0304 / Link Degraded";

        static bool RunRaidTest(out string verdict, out List<int> progress)
        {
            Machines.UseBuiltIn();
            using (var wrapper = new DiagWrapper())
            {
                wrapper.GetConfiguration();
                var heard = new List<int>();
                bool passed = wrapper.RunTest(0, Machines.RaidVolume, data => heard.Add(data.PercentageComplete));
                verdict = wrapper.GetResults();
                progress = heard;
                return passed;
            }
        }

        [Test]
        public static void AHealthyLinkPassesThroughTheSibling()
        {
            StandIn.SetDevices(new PcieDevice { Description = "Vesk VRC-4 RAID Controller", Id = ControllerId });
            string verdict;
            List<int> progress;
            Check.True(RunRaidTest(out verdict, out progress), "the RAID test passes");
            Check.Equal("Storage Test Passed", verdict, "the verdict");
            Check.Equal("0,33,66,99", string.Join(",", progress), "progress of the checks");
            Check.Equal("construct|GetConfiguration|RunTest 2 " + ControllerId, string.Join("|", StandIn.Calls),
                        "what the sibling was asked");
        }

        [Test]
        public static void ADegradedLinkOfTheSecondDeviceFailsTheTest()
        {
            StandIn.SetDevices(new PcieDevice { Id = "PCI\\FIRST" },
                               new PcieDevice { Id = "PCI\\SECOND", Message = Degraded },
                               new PcieDevice { Id = "PCI\\THIRD" });
            string verdict;
            List<int> progress;
            Check.True(!RunRaidTest(out verdict, out progress), "the RAID test fails");
            Check.Equal("Storage Test Failed", verdict, "the verdict");
            Check.Equal("construct|GetConfiguration|RunTest 2 PCI\\FIRST|RunTest 2 PCI\\SECOND", string.Join("|", StandIn.Calls),
                        "no device is tested after the degraded one");
        }

        [Test]
        public static void AnErrorOfTheSiblingReachesTheCaller()
        {
            StandIn.SetDevices(new PcieDevice { Id = ControllerId });
            StandIn.ThrowFrom = "RunTest";
            string verdict;
            List<int> progress;
            var error = Check.Throws<InvalidOperationException>(() => RunRaidTest(out verdict, out progress), "RunTest");
            Check.True(error.Message.Contains("Pavrin stand-in: RunTest failed"), "the sibling's own error: " + error.Message);
        }
    }
}
