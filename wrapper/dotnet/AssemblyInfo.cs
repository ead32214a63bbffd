using System.Reflection;
using System.Runtime.CompilerServices;

[assembly: AssemblyTitle("StorageDiag.Net")]
[assembly: AssemblyDescription("StorageDiag.DiagWrapper: the storage diagnostics for .NET hosts")]
[assembly: AssemblyVersion("0.1.0.0")]
[assembly: InternalsVisibleTo("StorageDiag.Net.Tests")]
