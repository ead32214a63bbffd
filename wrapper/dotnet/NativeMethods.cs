// The library's C face (wrapper/diag_wrapper_c.h), declared for the
// runtime's platform invoke. Strings cross as UTF-16.
using System;
using System.Runtime.InteropServices;

namespace StorageDiag
{
    [StructLayout(LayoutKind.Sequential)]
    internal struct NativeError
    {
        public int Kind;
        public int PlatformKind;
        public IntPtr Message;
    }

    [StructLayout(LayoutKind.Sequential)]
    internal struct NativeCallbackData
    {
        public long TestStartTime;
        public IntPtr TestName;
        public int TestId;
        public IntPtr TestKey;
        public IntPtr DevId;
        public int PercentageComplete;
        public IntPtr Record;
    }

    [StructLayout(LayoutKind.Sequential)]
    internal struct NativePcieWrapperFunctions
    {
        public IntPtr Context;
        public IntPtr Create;
        public IntPtr GetConfiguration;
        public IntPtr RunTest;
        public IntPtr Destroy;
    }

    [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
    internal delegate int NativeRunTestCallback(IntPtr context, IntPtr data);

    [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
    internal delegate void NativeReleaseContext(IntPtr context);

    [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
    internal delegate int NativePcieCreate(IntPtr context, out IntPtr instance);

    [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
    internal delegate int NativePcieGetConfiguration(IntPtr context, IntPtr instance, IntPtr text);

    [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
    internal delegate int NativePcieRunTest(IntPtr context, IntPtr instance, int testNumber,
                                            [MarshalAs(UnmanagedType.LPWStr)] string deviceId, out int result);

    [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
    internal delegate void NativePcieDestroy(IntPtr context, IntPtr instance);

    internal static class NativeMethods
    {
        const string Library = "storagediag";

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern void sd_free(IntPtr memory);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int sd_wrapper_new(out WrapperHandle wrapper, out NativeError error);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern void sd_wrapper_free(IntPtr wrapper);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int sd_wrapper_get_configuration(WrapperHandle wrapper, out IntPtr configuration,
                                                                out NativeError error);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, CharSet = CharSet.Unicode)]
        internal static extern int sd_wrapper_run_test(WrapperHandle wrapper, int testCase,
                                                       [MarshalAs(UnmanagedType.LPWStr)] string devId,
                                                       NativeRunTestCallback callback, IntPtr context,
                                                       NativeReleaseContext release, out int verdict,
                                                       out NativeError error);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int sd_wrapper_get_results(WrapperHandle wrapper, out IntPtr results,
                                                          out NativeError error);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int sd_wrapper_peek_results(WrapperHandle wrapper, out IntPtr results,
                                                           out NativeError error);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int sd_wrapper_get_result_list(WrapperHandle wrapper, out ResultListHandle list,
                                                              out NativeError error);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int sd_wrapper_set_cancel_flag(WrapperHandle wrapper, int cancel, out NativeError error);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int sd_wrapper_set_progress_update_callback(WrapperHandle wrapper, IntPtr ip,
                                                                           out NativeError error);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int sd_result_list_count(ResultListHandle list);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int sd_result_list_entry(ResultListHandle list, int index, out int testId,
                                                        out IntPtr devId, out IntPtr text, out IntPtr message,
                                                        out int status, out NativeError error);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern IntPtr sd_result_list_identity(ResultListHandle list);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern void sd_result_list_release(IntPtr list);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int sd_set_pcie_wrapper(ref NativePcieWrapperFunctions functions, out NativeError error);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, CharSet = CharSet.Unicode)]
        internal static extern void sd_text_set(IntPtr text, [MarshalAs(UnmanagedType.LPWStr)] string chars,
                                                int length);

        // A string the library handed out, taken and released.
        internal static string TakeString(IntPtr text)
        {
            if (text == IntPtr.Zero) return null;
            try { return Marshal.PtrToStringUni(text); }
            finally { sd_free(text); }
        }
    }

    // One DiagWrapper object of the library. Released once no call is using
    // it any more, so that disposal during a call on another thread waits
    // for that call.
    internal sealed class WrapperHandle : SafeHandle
    {
        WrapperHandle() : base(IntPtr.Zero, true) { }

        public override bool IsInvalid { get { return handle == IntPtr.Zero; } }

        protected override bool ReleaseHandle()
        {
            NativeMethods.sd_wrapper_free(handle);
            return true;
        }
    }

    // A reference to one result list of the library.
    internal sealed class ResultListHandle : SafeHandle
    {
        ResultListHandle() : base(IntPtr.Zero, true) { }

        public override bool IsInvalid { get { return handle == IntPtr.Zero; } }

        protected override bool ReleaseHandle()
        {
            NativeMethods.sd_result_list_release(handle);
            return true;
        }
    }
}
