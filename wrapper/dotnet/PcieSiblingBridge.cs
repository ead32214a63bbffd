// The sibling PCIe diagnostic wrapper Tolvane.DiagWrapper of the assembly
// Pavrin, handed to the library for its RAID checks. Pavrin is the
// sibling's own assembly, found at run time beside the host: the binding
// does not depend on it, and when it is absent the library keeps the
// machine's own wrapper.
using System;
using System.Reflection;
using System.Runtime.InteropServices;

namespace StorageDiag
{
    internal static class PcieSiblingBridge
    {
        const string TypeName = "Tolvane.DiagWrapper";
        const string AssemblyName = "Pavrin";

        // Referenced for the life of the process: native code keeps their
        // addresses.
        static readonly NativePcieCreate Create = OnCreate;
        static readonly NativePcieGetConfiguration GetConfiguration = OnGetConfiguration;
        static readonly NativePcieRunTest RunTest = OnRunTest;
        static readonly NativePcieDestroy Destroy = OnDestroy;

        static Type sibling;
        static MethodInfo getConfiguration;
        static MethodInfo runTest;

        // An error the sibling raised on this thread, kept for the caller of
        // the test that called it.
        [ThreadStatic] static Exception failure;

        // Registers the sibling with the library when its assembly is found;
        // returns whether it was.
        internal static bool Register()
        {
            Type type;
            try
            {
                type = Assembly.Load(AssemblyName).GetType(TypeName, false);
            }
            catch (Exception)
            {
                return false;  // not beside the host: the library keeps its own
            }
            if (type == null) return false;
            getConfiguration = type.GetMethod("GetConfiguration", Type.EmptyTypes);
            runTest = FindRunTest(type);
            if (getConfiguration == null || runTest == null) return false;
            sibling = type;

            var functions = new NativePcieWrapperFunctions
            {
                Context = IntPtr.Zero,
                Create = Marshal.GetFunctionPointerForDelegate(Create),
                GetConfiguration = Marshal.GetFunctionPointerForDelegate(GetConfiguration),
                RunTest = Marshal.GetFunctionPointerForDelegate(RunTest),
                Destroy = Marshal.GetFunctionPointerForDelegate(Destroy),
            };
            NativeError error;
            NativeErrors.Check(NativeMethods.sd_set_pcie_wrapper(ref functions, out error), ref error);
            return true;
        }

        // The sibling's error of this thread, taken.
        internal static Exception TakeFailure()
        {
            Exception taken = failure;
            failure = null;
            return taken;
        }

        static MethodInfo FindRunTest(Type type)
        {
            foreach (MethodInfo method in type.GetMethods(BindingFlags.Public | BindingFlags.Instance))
            {
                ParameterInfo[] parameters = method.GetParameters();
                if (method.Name == "RunTest" && parameters.Length == 3 && parameters[0].ParameterType == typeof(int)
                    && parameters[1].ParameterType == typeof(string))
                    return method;
            }
            return null;
        }

        static int Fail(Exception e)
        {
            // Reflection wraps what the sibling raised.
            var invocation = e as TargetInvocationException;
            if (failure == null) failure = invocation != null && invocation.InnerException != null ? invocation.InnerException : e;
            return 1;
        }

        static int OnCreate(IntPtr context, out IntPtr instance)
        {
            instance = IntPtr.Zero;
            try
            {
                instance = GCHandle.ToIntPtr(GCHandle.Alloc(Activator.CreateInstance(sibling)));
                return 0;
            }
            catch (Exception e) { return Fail(e); }
        }

        static int OnGetConfiguration(IntPtr context, IntPtr instance, IntPtr text)
        {
            try
            {
                var configuration = (string)getConfiguration.Invoke(GCHandle.FromIntPtr(instance).Target, null);
                NativeMethods.sd_text_set(text, configuration ?? "", configuration == null ? 0 : configuration.Length);
                return 0;
            }
            catch (Exception e) { return Fail(e); }
        }

        static int OnRunTest(IntPtr context, IntPtr instance, int testNumber, string deviceId, out int result)
        {
            result = 0;
            try
            {
                object passed = runTest.Invoke(GCHandle.FromIntPtr(instance).Target, new object[] { testNumber, deviceId, null });
                result = passed is bool && (bool)passed ? 1 : 0;
                return 0;
            }
            catch (Exception e) { return Fail(e); }
        }

        static void OnDestroy(IntPtr context, IntPtr instance)
        {
            try
            {
                var handle = GCHandle.FromIntPtr(instance);
                var disposable = handle.Target as IDisposable;
                handle.Free();
                if (disposable != null) disposable.Dispose();
            }
            catch (Exception) { }  // dropping the object must not fail the check
        }
    }
}
