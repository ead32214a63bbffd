// Construction, copying and destruction of CStorageDiag. The index holds
// positions, not addresses, so member-wise copies are whole and a copy of
// an object onto itself changes nothing.
#include "smart/storage_diag.h"

CStorageDiag::CStorageDiag() : drives{}, attributeIndex{} {}

CStorageDiag::~CStorageDiag() = default;

CStorageDiag::CStorageDiag(const CStorageDiag& other) = default;

CStorageDiag& CStorageDiag::operator=(const CStorageDiag& other) = default;
