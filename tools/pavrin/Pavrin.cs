// Stand-in for the sibling PCIe diagnostic wrapper Tolvane.DiagWrapper of
// the library Pavrin, for the .NET tests: it lists the devices it is told
// of and, for its test 2, writes pcie_results.xml into the current
// directory as the real sibling does. What it lists and reports, and what
// it was asked, are set and read through Tolvane.StandIn.
using System;
using System.Collections.Generic;
using System.IO;
using System.Reflection;
using System.Security;
using System.Text;
using Vesk.Common.DiagWrapper.Helper;

[assembly: AssemblyTitle("Pavrin")]
[assembly: AssemblyVersion("1.0.0.0")]

namespace Tolvane
{
    public class PcieDevice
    {
        public string Description = "PCIe Device";
        public string Id;
        public string Message = "PCIe link (0000:03:00.0) link speed and width now 0304 capable 0304 / Link Up";
        public bool WritesResults = true;
    }

    public static class StandIn
    {
        static readonly object Gate = new object();
        static List<PcieDevice> devices = new List<PcieDevice>();
        static readonly List<string> calls = new List<string>();

        // What the wrapper's operations raise, by name ("construct",
        // "GetConfiguration", "RunTest"), or null for nothing.
        public static string ThrowFrom;

        public static void SetDevices(params PcieDevice[] list)
        {
            lock (Gate) { devices = new List<PcieDevice>(list); calls.Clear(); }
        }

        // Every operation asked of any wrapper object, in order:
        // "construct", "GetConfiguration", "RunTest <n> <id>".
        public static string[] Calls
        {
            get { lock (Gate) return calls.ToArray(); }
        }

        internal static void Record(string call)
        {
            lock (Gate) calls.Add(call);
            if (ThrowFrom != null && call.StartsWith(ThrowFrom, StringComparison.Ordinal))
                throw new InvalidOperationException("Pavrin stand-in: " + ThrowFrom + " failed");
        }

        internal static PcieDevice[] Devices
        {
            get { lock (Gate) return devices.ToArray(); }
        }
    }

    public class DiagWrapper
    {
        public DiagWrapper()
        {
            StandIn.Record("construct");
        }

        public string GetConfiguration()
        {
            StandIn.Record("GetConfiguration");
            var text = new StringBuilder();
            foreach (PcieDevice device in StandIn.Devices)
                text.Append(device.Description).Append(',').Append(device.Id).Append(",PCIe\n");
            return text.ToString();
        }

        public bool RunTest(int testNumber, string devId, RunTestCallback callback)
        {
            StandIn.Record("RunTest " + testNumber + " " + devId);
            if (testNumber != 2) return false;
            foreach (PcieDevice device in StandIn.Devices)
            {
                if (device.Id != devId) continue;
                if (!device.WritesResults) return false;
                File.WriteAllText("pcie_results.xml", ResultsOf(device), new UTF8Encoding(false));
                return true;
            }
            return false;
        }

        static string ResultsOf(PcieDevice device)
        {
            return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PcieTestResults generator=\"Pavrin\">\n"
                + "  <TestedDevice><DeviceId>" + SecurityElement.Escape(device.Id) + "</DeviceId></TestedDevice>\n"
                + "  <Test number=\"2\"><Messages><Msg>" + SecurityElement.Escape(device.Message)
                + "</Msg></Messages></Test>\n</PcieTestResults>\n";
        }
    }
}
