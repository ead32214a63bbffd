// StorageDiag.DiagWrapper as a .NET host uses it, against the Linux build
// on simulated machines.
using System;
using System.Collections.Generic;
using System.Runtime.CompilerServices;
using System.Threading;
using System.Xml;
using Vesk.Common.DiagWrapper.Helper;

namespace StorageDiag.Tests
{
    using ResultList = List<Tuple<int, string, string, string, STATUSCODE>>;

    // What a host callback heard: each call's record, percentage and thread.
    sealed class Heard
    {
        public readonly List<CallbackData> Records = new List<CallbackData>();
        public readonly List<int> Percentages = new List<int>();
        public readonly List<int> Threads = new List<int>();

        public RunTestCallback Callback(Action<CallbackData> also = null)
        {
            return data =>
            {
                lock (this)
                {
                    Records.Add(data);
                    Percentages.Add(data.PercentageComplete);
                    Threads.Add(Thread.CurrentThread.ManagedThreadId);
                }
                if (also != null) also(data);
            };
        }
    }

    public static class DiagWrapperTests
    {
        [Test]
        public static void ConstructsAndDisposesTwice()
        {
            var wrapper = new DiagWrapper();
            Check.Equal("", wrapper.GetResults(), "verdict text of a new object");
            Check.True(wrapper.GetResultList() == null, "no result list before the first test");
            wrapper.Dispose();
            wrapper.Dispose();
            Check.Throws<ObjectDisposedException>(() => wrapper.GetConfiguration(), "a disposed object");
        }

        [Test]
        public static void GetConfigurationListsTheSimulatedDevices()
        {
            Machines.UseBuiltIn();
            using (var wrapper = new DiagWrapper())
            {
                string configuration = wrapper.GetConfiguration();
                Check.True(configuration.Contains(Machines.SataSsd), "the SATA SSD is listed: " + configuration);
                Check.True(configuration.Contains(Machines.RaidVolume), "the RAID volume is listed: " + configuration);
            }
        }

        [Test]
        public static void ShortTestReportsProgressFromTheMonitorThread()
        {
            // Each call lets the engine write its next value, so each value
            // comes in a read of its own and the engine ends after the last.
            using (var gate = new EngineGate())
            using (var wrapper = new DiagWrapper())
            {
                Machines.UseSteppedDisk(gate);
                gate.Release();  // the configuration run's step
                wrapper.GetConfiguration();
                var heard = new Heard();
                RunTestCallback callback = heard.Callback(data => gate.Release());
                int caller = Thread.CurrentThread.ManagedThreadId;

                Check.True(wrapper.RunTest(0, Machines.SteppedDisk, callback), "the short test passes");

                Check.Equal("0,10,20,30,40,50,60,70,80,90,100", string.Join(",", heard.Percentages), "every value, once");
                Check.Equal(caller, heard.Threads[0], "the announcement comes on the caller's thread");
                for (int i = 1; i < heard.Percentages.Count; i++)
                {
                    Check.True(heard.Threads[i] != caller, "progress comes from the monitor thread");
                    Check.True(ReferenceEquals(heard.Records[0], heard.Records[i]), "one record for the whole test");
                }
                CallbackData record = heard.Records[0];
                Check.Equal("Storage - Short DST Test", record.TestName, "TestName");
                Check.Equal("quorv.storage.short.test", record.TestKey, "TestKey");
                Check.Equal(0, record.TestId, "TestId");
                Check.Equal(Machines.SteppedDisk, record.DevId, "DevId");
                Check.Equal(DateTimeKind.Utc, record.TestStartTime.Kind, "start time kind");
                Check.True(Math.Abs((DateTime.UtcNow - record.TestStartTime).TotalMinutes) < 5, "start time is now: " + record.TestStartTime);
                Check.True(ReferenceEquals(record, DiagWrapper.cbd), "cbd is the test's record");
                Check.True(ReferenceEquals(callback, DiagWrapper.runTestcb), "runTestcb is the test's callback");

                Check.Equal("Storage Test Passed", wrapper.GetResults(), "first read of the verdict");
                Check.Equal("", wrapper.GetResults(), "second read of the verdict");
                ResultList entries = wrapper.GetResultList();
                Check.Equal(1, entries.Count, "one entry");
                // The entry names the device without the last "_" part of its id.
                Check.Equal(Tuple.Create(0, Machines.SteppedDiskEntryId, "", "Storage Test Passed", STATUSCODE.PASSED), entries[0], "the entry");
            }
        }

        [Test]
        public static void ResultListIsTheObjectsOwnAndAHeldListKeepsItsEntries()
        {
            Machines.UseBuiltIn();
            using (var wrapper = new DiagWrapper())
            {
                wrapper.GetConfiguration();
                wrapper.RunTest(0, Machines.SataSsd, null);
                ResultList first = wrapper.GetResultList();
                Check.True(ReferenceEquals(first, wrapper.GetResultList()), "the same list on every call");
                Check.True(ReferenceEquals(first, wrapper.TestResultList), "TestResultList is that list");

                Check.True(!wrapper.RunTest(0, "no such device", null), "an unknown device fails");
                ResultList second = wrapper.GetResultList();
                Check.True(!ReferenceEquals(first, second), "a new list for the new test");
                Check.Equal(1, first.Count, "the held list keeps its entry");
                Check.Equal(STATUSCODE.PASSED, first[0].Item5, "the held entry");
                Check.Equal(Tuple.Create(0, "no such device", "", "Invalid Disk Device ID", STATUSCODE.INVALID_DEVICE), second[0], "the new entry");
            }
        }

        // The announcement lets the engine write its 10; then it waits for a
        // step nobody releases, and the cancel comes while it runs.
        [Test]
        public static void CancelFromAnotherThreadEndsTheTest()
        {
            using (var gate = new EngineGate())
            using (var wrapper = new DiagWrapper())
            {
                Machines.UseSteppedDisk(gate);
                gate.Release();  // the configuration run's step
                wrapper.GetConfiguration();
                var running = new ManualResetEvent(false);
                var heard = new Heard();
                var canceller = new Thread(() =>
                {
                    running.WaitOne();
                    wrapper.SetCancelFlag(true);
                });
                canceller.Start();
                wrapper.RunTest(1, Machines.SteppedDisk, heard.Callback(data =>
                {
                    if (data.PercentageComplete == 0) gate.Release();
                    else running.Set();
                }));
                running.Set();  // let the thread end should no progress have come
                canceller.Join();

                // The verdict flag of a cancelled self-test is not looked at:
                // the text and the status tell.
                Check.Equal("Storage Test Cancelled", wrapper.GetResults(), "the verdict");
                Check.Equal(STATUSCODE.CANCELLED, wrapper.GetResultList()[0].Item5, "the entry's status");
                Check.Equal("0,10", string.Join(",", heard.Percentages), "the engine was ended where it waited");
                wrapper.SetCancelFlag(false);
            }
        }

        [Test]
        public static void MalformedConfigurationReachesTheHostAsXmlException()
        {
            Machines.UseMalformedConfiguration();
            using (var wrapper = new DiagWrapper())
            {
                XmlException error = Check.Throws<XmlException>(() => wrapper.GetConfiguration(), "GetConfiguration");
                Check.True(error.Message.Length > 0, "the error tells why");
                // The object stays usable.
                Check.Equal("", wrapper.GetResults(), "verdict text after the error");
            }
        }

        [Test]
        public static void GarbageCollectionDuringATestIsHarmless()
        {
            var gate = new EngineGate();
            Machines.UseSteppedDisk(gate);
            gate.Release();  // the configuration run's step
            var wrapper = new DiagWrapper();
            wrapper.GetConfiguration();
            int calls = 0;
            var stop = new ManualResetEvent(false);
            var collector = new Thread(() =>
            {
                while (!stop.WaitOne(1))
                {
                    GC.Collect();
                    GC.WaitForPendingFinalizers();
                }
            });
            collector.Start();
            // Only the library holds the callback while the test runs.
            bool passed = wrapper.RunTest(0, Machines.SteppedDisk, data =>
            {
                Interlocked.Increment(ref calls);
                GC.Collect();
                gate.Release();
            });
            stop.Set();
            collector.Join();
            gate.Dispose();
            Check.True(passed, "the test passes");
            Check.Equal(11, calls, "progress arrived throughout");
            wrapper = null;
            GC.Collect();
            GC.WaitForPendingFinalizers();  // an undisposed object is released by its finalizer
        }

        [Test]
        public static void AnErrorOfTheCallbackReachesTheCaller()
        {
            using (var gate = new EngineGate())
            using (var wrapper = new DiagWrapper())
            {
                Machines.UseSteppedDisk(gate);
                gate.Release();  // the configuration run's step
                wrapper.GetConfiguration();
                var announcement = new ApplicationException("at the announcement");
                ApplicationException raised = Check.Throws<ApplicationException>(
                    () => wrapper.RunTest(0, Machines.SteppedDisk, data => { throw announcement; }), "announcement");
                Check.True(ReferenceEquals(announcement, raised), "the host's own exception");
                Check.Equal("", wrapper.GetResults(), "no verdict when the announcement fails");

                // From the monitor thread: the test still comes to its verdict.
                // The announcement lets the engine write its 10; the failing
                // call lets it run to its end, since the host hears no more.
                int calls = 0;
                var during = new ApplicationException("during the test");
                raised = Check.Throws<ApplicationException>(() => wrapper.RunTest(0, Machines.SteppedDisk, data =>
                {
                    if (Interlocked.Increment(ref calls) == 1)
                    {
                        gate.Release();
                        return;
                    }
                    gate.Open();
                    throw during;
                }), "during the test");
                Check.True(ReferenceEquals(during, raised), "the host's own exception");
                Check.Equal(2, calls, "no calls after the failure");
                Check.Equal("Storage Test Passed", wrapper.GetResults(), "the verdict is recorded");
            }
        }

        [Test]
        public static void ATestWithoutCallbackLeavesTheLastRecordAndCallbackInPlace()
        {
            Machines.UseBuiltIn();
            using (var wrapper = new DiagWrapper())
            {
                wrapper.GetConfiguration();
                var heard = new Heard();
                RunTestCallback callback = heard.Callback();
                wrapper.RunTest(0, Machines.SataSsd, callback);
                CallbackData record = DiagWrapper.cbd;
                int calls = heard.Percentages.Count;

                wrapper.RunTest(0, Machines.SataSsd, null);
                Check.True(ReferenceEquals(record, DiagWrapper.cbd), "cbd stays");
                Check.True(ReferenceEquals(callback, DiagWrapper.runTestcb), "runTestcb stays");
                Check.Equal(calls, heard.Percentages.Count, "no progress without a callback");
            }
        }

        // The library lets a test's callback go once a later test's takes its
        // place, so the host's delegates do not pile up.
        [Test]
        public static void ACallbackIsLetGoWhenALaterTestReplacesIt()
        {
            Machines.UseBuiltIn();
            using (var wrapper = new DiagWrapper())
            {
                wrapper.GetConfiguration();
                WeakReference first = RunWithFreshCallback(wrapper);
                WeakReference second = RunWithFreshCallback(wrapper);
                DiagWrapper.cbd = null;
                DiagWrapper.runTestcb = null;
                GC.Collect();
                GC.WaitForPendingFinalizers();
                GC.Collect();
                Check.True(!first.IsAlive, "the first test's callback is let go");
                Check.True(second.IsAlive, "the last test's callback is kept by the library");
            }
        }

        // A disposed object refuses the test before it reaches the library,
        // so the binding itself lets each callback go; and the refusal is
        // what the caller sees, not the failure of the result list's update
        // that follows it.
        [Test]
        public static void RunTestOnADisposedObjectLetsItsCallbackGoAndRaisesTheFirstError()
        {
            var wrapper = new DiagWrapper();
            wrapper.Dispose();
            var callbacks = new List<WeakReference>();
            for (int i = 0; i < 200; i++) callbacks.Add(RefusedWithFreshCallback(wrapper));
            GC.Collect();
            GC.WaitForPendingFinalizers();
            GC.Collect();
            int reachable = 0;
            foreach (WeakReference callback in callbacks)
                if (callback.IsAlive) reachable++;
            Check.Equal(0, reachable, "callbacks still reachable");
        }

        [MethodImpl(MethodImplOptions.NoInlining)]
        static WeakReference RefusedWithFreshCallback(DiagWrapper wrapper)
        {
            RunTestCallback callback = new Heard().Callback();
            ObjectDisposedException refused = Check.Throws<ObjectDisposedException>(
                () => wrapper.RunTest(0, Machines.SataSsd, callback), "a disposed object");
            Check.True(!refused.StackTrace.Contains("SyncResultList"),
                       "the test's own refusal is raised: " + refused.StackTrace);
            return new WeakReference(callback);
        }

        static WeakReference RunWithFreshCallback(DiagWrapper wrapper)
        {
            RunTestCallback callback = new Heard().Callback();
            wrapper.RunTest(0, Machines.SataSsd, callback);
            return new WeakReference(callback);
        }

        [Test]
        public static void SetProgressUpdateCallbackStoresAFunctionThatIsNeverCalled()
        {
            Machines.UseBuiltIn();
            int called = 0;
            Funct funct = n => Interlocked.Increment(ref called);
            using (var wrapper = new DiagWrapper())
            {
                wrapper.SetProgressUpdateCallback(System.Runtime.InteropServices.Marshal.GetFunctionPointerForDelegate(funct));
                wrapper.GetConfiguration();
                wrapper.RunTest(0, Machines.SataSsd, data => { });
                wrapper.SetProgressUpdateCallback(IntPtr.Zero);
            }
            GC.KeepAlive(funct);
            Check.Equal(0, called, "calls through the slot");
        }
    }
}
