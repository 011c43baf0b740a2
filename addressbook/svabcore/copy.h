// The copy helper: properties (and, in time, container contents) between two objects through
// their published interfaces.
#pragma once

#include "memory.h"

namespace svab {

// Copies the given tags from source to destination (DoCopyProps).
HRESULT doCopyProps(const IID* sourceIid, void* source, SPropTagArray* tags, const IID* destinationIid,
                    void* destination, uint32_t flags, SPropProblemArray** problems);
// Copies every tag of the source except the excluded ones (DoCopyTo).
HRESULT doCopyTo(const IID* sourceIid, void* source, SPropTagArray* excluded, const IID* destinationIid,
                 void* destination, uint32_t flags, SPropProblemArray** problems);
// The property copy itself, between two property objects.
HRESULT propertyCopy(SPropTagArray* tags, IMAPIProp* source, IMAPIProp* destination, uint32_t flags,
                     SPropProblemArray** problems);

}  // namespace svab
