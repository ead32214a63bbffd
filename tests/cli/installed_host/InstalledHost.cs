// A .NET host as a user installs it: it references the installed
// StorageDiag.Net.dll, lists the devices and runs a short self-test of the
// device named on its command line, printing what it heard.
using System;
using StorageDiag;
using Vesk.Common.DiagWrapper.Helper;

static class InstalledHost
{
    static int Main(string[] args)
    {
        using (var wrapper = new DiagWrapper())
        {
            string configuration = wrapper.GetConfiguration();
            Console.WriteLine("configuration: " + configuration.Length + " characters");
            int last = -1;
            bool passed = wrapper.RunTest(0, args[0], data => { last = data.PercentageComplete; });
            Console.WriteLine("verdict: " + wrapper.GetResults());
            Console.WriteLine("last progress: " + last);
            return passed ? 0 : 1;
        }
    }
}
