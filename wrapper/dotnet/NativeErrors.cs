// Errors of the library's C face, raised as the .NET errors a host expects:
// XML that is not well-formed as XmlException, file and device failures as
// IOException, a disposed object as ObjectDisposedException, the standard
// library's kinds as their .NET counterparts; the rest as
// StorageDiagException with the library's kinds.
using System;
using System.IO;
using System.Xml;

namespace StorageDiag
{
    // An error of the storage diagnostics that has no closer .NET type.
    [Serializable]
    public class StorageDiagException : Exception
    {
        public StorageDiagException(string message, int errorKind, int platformKind) : base(message)
        {
            ErrorKind = errorKind;
            PlatformKind = platformKind;
        }

        // The C face's result (SD_ERROR_*) and, for platform errors, the kind
        // (SD_PLATFORM_*).
        public int ErrorKind { get; private set; }
        public int PlatformKind { get; private set; }
    }

    internal static class NativeErrors
    {
        internal const int Ok = 0;
        internal const int InvalidArgument = 1;
        internal const int OutOfRange = 2;
        internal const int Disposed = 3;
        internal const int Logic = 4;
        internal const int NoMemory = 5;
        internal const int Standard = 6;
        internal const int Platform = 7;
        internal const int Host = 8;
        internal const int Usage = 9;

        internal const int PlatformXml = 1;
        internal const int PlatformFileAccess = 3;
        internal const int PlatformDevice = 5;

        // Raises the error a failed call reported; a host failure raises what
        // the host itself raised, when the binding kept it.
        internal static void Check(int result, ref NativeError error, Exception hostFailure)
        {
            if (result == Ok) return;
            string message = NativeMethods.TakeString(error.Message);
            error.Message = IntPtr.Zero;
            if (result == Host && hostFailure != null) throw hostFailure;
            throw Translate(result, error.PlatformKind, message ?? "storage diagnostics error " + result);
        }

        internal static void Check(int result, ref NativeError error)
        {
            Check(result, ref error, null);
        }

        static Exception Translate(int kind, int platformKind, string message)
        {
            switch (kind)
            {
                case InvalidArgument: return new FormatException(message);
                case OutOfRange: return new ArgumentOutOfRangeException(null, message);
                case Disposed: return new ObjectDisposedException("StorageDiag.DiagWrapper", message);
                case Logic: return new InvalidOperationException(message);
                case NoMemory: return new OutOfMemoryException();
                case Platform:
                    if (platformKind == PlatformXml) return new XmlException(message);
                    if (platformKind == PlatformFileAccess || platformKind == PlatformDevice) return new IOException(message);
                    break;
            }
            return new StorageDiagException(message, kind, platformKind);
        }
    }
}
