// The host's contract types (platform/kessom.h) by the wrapper's names.
#pragma once

#include "platform/kessom.h"

namespace StorageDiag {

using Vesk::Common::DiagWrapper::Helper::CallbackData;
using Vesk::Common::DiagWrapper::Helper::ResultEntry;
using Vesk::Common::DiagWrapper::Helper::ResultList;
using Vesk::Common::DiagWrapper::Helper::RunTestCallback;
using Vesk::Common::DiagWrapper::Helper::STATUSCODE;

}  // namespace StorageDiag
