// The host's RunTestCallback behind the library's native callback. Each
// test with a callback gets a HostCall, handed to the library as a context
// that keeps it reachable until the library lets it go; the host is given
// one CallbackData for the whole test, its PercentageComplete updated.
using System;
using System.Runtime.InteropServices;
using Vesk.Common.DiagWrapper.Helper;

namespace StorageDiag
{
    internal sealed class HostCall
    {
        internal HostCall(RunTestCallback callback) { Callback = callback; }

        internal readonly RunTestCallback Callback;
        internal CallbackData Record;
        internal IntPtr RecordId;
        // The first error the host's callback raised in this test.
        internal Exception Failure;
    }

    internal static class HostCallbackBridge
    {
        // Referenced for the life of the process: native code calls these at
        // any time.
        internal static readonly NativeRunTestCallback Progress = OnProgress;
        internal static readonly NativeReleaseContext Release = OnRelease;

        internal static readonly object Gate = new object();

        internal static IntPtr ContextOf(HostCall call)
        {
            return GCHandle.ToIntPtr(GCHandle.Alloc(call));
        }

        static int OnProgress(IntPtr context, IntPtr data)
        {
            HostCall call = null;
            try
            {
                call = (HostCall)GCHandle.FromIntPtr(context).Target;
                var native = (NativeCallbackData)Marshal.PtrToStructure(data, typeof(NativeCallbackData));
                CallbackData record;
                lock (Gate)
                {
                    if (call.Record == null || call.RecordId != native.Record)
                    {
                        call.Record = new CallbackData
                        {
                            TestStartTime = new DateTime(native.TestStartTime, DateTimeKind.Utc),
                            TestName = Marshal.PtrToStringUni(native.TestName),
                            TestId = native.TestId,
                            TestKey = Marshal.PtrToStringUni(native.TestKey),
                            DevId = Marshal.PtrToStringUni(native.DevId),
                        };
                        call.RecordId = native.Record;
                    }
                    record = call.Record;
                    record.PercentageComplete = native.PercentageComplete;
                    // The process-wide pair the host reads follows the library's.
                    DiagWrapper.cbd = record;
                    DiagWrapper.runTestcb = call.Callback;
                }
                call.Callback(record);
                return 0;
            }
            catch (Exception e)
            {
                // No exception may pass into native code: the library is told,
                // and the test's caller raises it.
                if (call != null)
                    lock (Gate)
                        if (call.Failure == null) call.Failure = e;
                return 1;
            }
        }

        static void OnRelease(IntPtr context)
        {
            try { GCHandle.FromIntPtr(context).Free(); }
            catch (InvalidOperationException) { }
        }
    }
}
