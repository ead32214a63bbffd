// StorageDiag.DiagWrapper: the storage diagnostics as the .NET host uses
// them. Each object owns one DiagWrapper of the native library; this class
// carries the host's types across (strings, the contract's callback and
// status codes, the result list of 5-tuples) and raises the library's
// errors as .NET exceptions.
using System;
using System.Collections.Generic;
using System.Runtime.ExceptionServices;
using Vesk.Common.DiagWrapper.Helper;

namespace StorageDiag
{
    // The shape of the native progress pointer RunTest hands to the runner.
    public delegate void ProgressCallback(int progress);

    // The shape of the function SetProgressUpdateCallback accepts.
    public delegate void Funct(int n);

    public class DiagWrapper : IDisposable
    {
        // The progress record and host callback of the test in progress,
        // shared by every object: set as the test first reports to its
        // callback, kept until the next test with a callback. Written by the
        // binding; the library does not read them back.
        public static CallbackData cbd;
        public static RunTestCallback runTestcb;

        readonly WrapperHandle handle;
        readonly object resultGate = new object();
        // The host's view of the library's current result list: the same
        // object for as long as the library's list is the same.
        ResultListHandle nativeList;
        List<Tuple<int, string, string, string, STATUSCODE>> resultList;
        bool disposed;

        static DiagWrapper()
        {
            try
            {
                PcieSiblingBridge.Register();
            }
            catch (DllNotFoundException) { }        // the constructor reports the missing library
            catch (EntryPointNotFoundException) { }
        }

        public DiagWrapper()
        {
            NativeError error;
            int result = NativeMethods.sd_wrapper_new(out handle, out error);
            NativeErrors.Check(result, ref error);
        }

        // The verdict text of the last test, as it stands (GetResults reads it
        // once).
        public string TestResults
        {
            get
            {
                IntPtr text;
                NativeError error;
                NativeErrors.Check(NativeMethods.sd_wrapper_peek_results(handle, out text, out error), ref error);
                return NativeMethods.TakeString(text);
            }
        }

        // The entries of the last test; null before the first.
        public List<Tuple<int, string, string, string, STATUSCODE>> TestResultList
        {
            get { return GetResultList(); }
        }

        public string GetConfiguration()
        {
            IntPtr text;
            NativeError error;
            NativeErrors.Check(NativeMethods.sd_wrapper_get_configuration(handle, out text, out error), ref error);
            return NativeMethods.TakeString(text);
        }

        // testCase 0 short, 1 long self-test of the device devId (a device of
        // GetConfiguration); RunTestcb, when given, hears 0 percent and then
        // each progress value, on the engine's monitor thread during a
        // self-test. An exception the callback raises ends up here, raised
        // again once the test has stopped.
        public bool RunTest(int testCase, string devId, RunTestCallback RunTestcb)
        {
            HostCall call = RunTestcb != null ? new HostCall(RunTestcb) : null;
            IntPtr context = call != null ? HostCallbackBridge.ContextOf(call) : IntPtr.Zero;
            int verdict = 0;
            NativeError error = default(NativeError);
            int result = NativeErrors.Ok;
            bool entered = false;
            Exception callFailure = null;
            try
            {
                // Once the call is made the library releases the context on
                // every way out; a call that never starts (a disposed object's
                // handle is refused before it) leaves it to us.
                result = NativeMethods.sd_wrapper_run_test(handle, testCase, devId,
                    call != null ? HostCallbackBridge.Progress : null, context,
                    call != null ? HostCallbackBridge.Release : null, out verdict, out error);
                entered = true;
            }
            catch (Exception e)
            {
                callFailure = e;
            }
            finally
            {
                if (!entered && context != IntPtr.Zero) HostCallbackBridge.Release(context);
            }
            // The first error is the one raised: the list is brought up to date
            // after every test, but its failure comes second.
            Exception listFailure = null;
            try
            {
                SyncResultList();
            }
            catch (Exception e)
            {
                listFailure = e;
            }
            if (callFailure != null) ExceptionDispatchInfo.Capture(callFailure).Throw();
            Exception hostFailure = PcieSiblingBridge.TakeFailure();
            if (call != null)
                lock (HostCallbackBridge.Gate)
                    if (call.Failure != null) hostFailure = call.Failure;
            NativeErrors.Check(result, ref error, hostFailure);
            if (listFailure != null) ExceptionDispatchInfo.Capture(listFailure).Throw();
            return verdict != 0;
        }

        public string GetResults()
        {
            IntPtr text;
            NativeError error;
            NativeErrors.Check(NativeMethods.sd_wrapper_get_results(handle, out text, out error), ref error);
            return NativeMethods.TakeString(text);
        }

        // The current result list itself, or null before the first test. A
        // later test puts a new list in place; a list already held keeps its
        // entries.
        public List<Tuple<int, string, string, string, STATUSCODE>> GetResultList()
        {
            return SyncResultList();
        }

        // Any thread, also while RunTest runs.
        public void SetCancelFlag(bool cancel)
        {
            NativeError error;
            NativeErrors.Check(NativeMethods.sd_wrapper_set_cancel_flag(handle, cancel ? 1 : 0, out error), ref error);
        }

        // ip: the address of a native function of the shape of Funct, or
        // IntPtr.Zero. Stored process-wide; nothing calls it.
        public void SetProgressUpdateCallback(IntPtr ip)
        {
            NativeError error;
            NativeErrors.Check(NativeMethods.sd_wrapper_set_progress_update_callback(handle, ip, out error), ref error);
        }

        // Ends the object; a second call does nothing. A call still running on
        // another thread finishes first.
        public void Dispose()
        {
            lock (resultGate)
            {
                if (disposed) return;
                disposed = true;
                if (nativeList != null) nativeList.Dispose();
                nativeList = null;
            }
            handle.Dispose();
        }

        List<Tuple<int, string, string, string, STATUSCODE>> SyncResultList()
        {
            lock (resultGate)
            {
                ResultListHandle current;
                NativeError error;
                NativeErrors.Check(NativeMethods.sd_wrapper_get_result_list(handle, out current, out error), ref error);
                if (current.IsInvalid)
                {
                    current.Dispose();
                    return resultList;
                }
                if (nativeList != null && NativeMethods.sd_result_list_identity(nativeList) ==
                                          NativeMethods.sd_result_list_identity(current))
                {
                    current.Dispose();
                }
                else
                {
                    // The reference held keeps the library's list, and with it
                    // its identity, from going to another list.
                    if (nativeList != null) nativeList.Dispose();
                    nativeList = current;
                    resultList = new List<Tuple<int, string, string, string, STATUSCODE>>();
                }
                int count = NativeMethods.sd_result_list_count(nativeList);
                for (int i = resultList.Count; i < count; i++) resultList.Add(EntryOf(nativeList, i));
                return resultList;
            }
        }

        static Tuple<int, string, string, string, STATUSCODE> EntryOf(ResultListHandle list, int index)
        {
            int testId, status;
            IntPtr devId, text, message;
            NativeError error;
            NativeErrors.Check(NativeMethods.sd_result_list_entry(list, index, out testId, out devId, out text,
                                                                  out message, out status, out error), ref error);
            string id = NativeMethods.TakeString(devId);
            string empty = NativeMethods.TakeString(text);
            string words = NativeMethods.TakeString(message);
            return Tuple.Create(testId, id, empty, words, (STATUSCODE)status);
        }
    }
}
