// Stand-in for the host's contract library Kessom: the progress record,
// the host callback and the result status codes, exactly as the host and
// the storage diagnostics share them. Tests and the binding compile
// against it; on a host PC the host's own assembly takes its place.
using System;
using System.Reflection;

[assembly: AssemblyTitle("Kessom")]
[assembly: AssemblyVersion("1.0.0.0")]
[assembly: AssemblyFileVersion("1.0.0.0")]

namespace Vesk.Common.DiagWrapper.Helper
{
    // The record a RunTestCallback receives; the test fills it.
    public class CallbackData
    {
        public DateTime TestStartTime;
        public string TestName;
        public int TestId;
        public string TestKey;
        public string DevId;
        public int PercentageComplete;
    }

    public delegate void RunTestCallback(CallbackData data);

    public enum STATUSCODE
    {
        PASSED = 0,
        FAILED = 1,
        CANCELLED = 2,
        WARNING = 5,
        ERROR = 10,
        INVALID_DEVICE = 15,
    }
}
