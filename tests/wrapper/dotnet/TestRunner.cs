// A small test runner for the .NET face: each test is a method with the
// [Test] attribute, run in a fresh working directory of its own; a failed
// check throws. Arguments are name filters (substrings); exit code 1 when
// any test failed.
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.IO;
using System.Reflection;

namespace StorageDiag.Tests
{
    [AttributeUsage(AttributeTargets.Method)]
    public sealed class TestAttribute : Attribute { }

    public sealed class CheckFailed : Exception
    {
        public CheckFailed(string message) : base(message) { }
    }

    public static class Check
    {
        public static void True(bool condition, string what)
        {
            if (!condition) throw new CheckFailed(what);
        }

        public static void Equal<T>(T expected, T actual, string what)
        {
            if (!EqualityComparer<T>.Default.Equals(expected, actual))
                throw new CheckFailed(what + ": expected <" + expected + ">, got <" + actual + ">");
        }

        public static TException Throws<TException>(Action action, string what) where TException : Exception
        {
            try
            {
                action();
            }
            catch (TException e)
            {
                return e;
            }
            catch (Exception e)
            {
                throw new CheckFailed(what + ": expected " + typeof(TException).Name + ", got " + e.GetType().Name + ": " + e.Message);
            }
            throw new CheckFailed(what + ": expected " + typeof(TException).Name + ", nothing was raised");
        }
    }

    public static class TestRunner
    {
        public static int Main(string[] filters)
        {
            string programFolder = Path.GetDirectoryName(Assembly.GetExecutingAssembly().Location);
            // The engine Orvath.exe sits beside this program.
            Environment.SetEnvironmentVariable("PATH", programFolder + Path.PathSeparator + Environment.GetEnvironmentVariable("PATH"));
            string root = Path.Combine(Path.GetTempPath(), "storagediag-net-" + Process.GetCurrentProcess().Id);

            int failed = 0, ran = 0;
            foreach (Type type in Assembly.GetExecutingAssembly().GetTypes())
            {
                foreach (MethodInfo method in type.GetMethods(BindingFlags.Public | BindingFlags.Static))
                {
                    if (method.GetCustomAttributes(typeof(TestAttribute), false).Length == 0) continue;
                    string name = type.Name + "." + method.Name;
                    if (filters.Length > 0 && Array.TrueForAll(filters, f => name.IndexOf(f, StringComparison.Ordinal) < 0)) continue;
                    ran++;
                    if (!Run(name, method, Path.Combine(root, name))) failed++;
                }
            }
            try { Directory.Delete(root, true); } catch (IOException) { }
            Console.WriteLine("{0} tests, {1} failed", ran, failed);
            return failed == 0 && ran > 0 ? 0 : 1;
        }

        static bool Run(string name, MethodInfo method, string folder)
        {
            Console.WriteLine("[ RUN      ] " + name);
            Directory.CreateDirectory(folder);
            string previous = Directory.GetCurrentDirectory();
            Directory.SetCurrentDirectory(folder);
            var clock = Stopwatch.StartNew();
            try
            {
                method.Invoke(null, null);
                Console.WriteLine("[       OK ] {0} ({1} ms)", name, clock.ElapsedMilliseconds);
                return true;
            }
            catch (TargetInvocationException e)
            {
                Console.WriteLine("[  FAILED  ] {0}: {1}", name, e.InnerException);
                return false;
            }
            finally
            {
                Directory.SetCurrentDirectory(previous);
                Environment.SetEnvironmentVariable("STORAGEDIAG_MACHINE", null);
                Tolvane.StandIn.SetDevices();
                Tolvane.StandIn.ThrowFrom = null;
            }
        }
    }
}
