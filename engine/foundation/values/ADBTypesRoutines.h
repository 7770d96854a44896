#pragma once
// Sizes of values in their binary form and copying a caller's variable into a
// new engine memory block.

#include "ADBDataTypes.h"

#include <cstdint>

// Bytes a value of the base type with the given length (characters or bytes)
// takes; codes 0 and above 24 raise 30050 "Unknown DataType: '%s'", a length
// whose size is negative or does not fit 32 bits 30053 "Invalid data size = %d".
int32_t GetDataTypeSize(TADBBaseFieldType type, int32_t length);

// Copies the caller's variable of the base type into a new engine memory block.
// The variable is read by type: std::string for Char and String,
// std::u16string for WideChar and WideString, long double for Extended (stored
// as its 10-byte form), int32_t for Date and Time, TADBTimeStamp for DateTime,
// uint16_t for Boolean, double for Currency, and the plain C++ type otherwise.
// An empty text gives no block and size 0; an unknown type leaves buffer null
// without an error; a failure after the block was taken raises 30054.
void CopyValueToBuffer(TADBBaseFieldType type, const void* value, void*& buffer, int32_t& size);

// Bytes of the zero-terminated text at the start of a value buffer, counted by
// 16-bit units for the wide advanced types (3, 4, 35) and by bytes otherwise;
// maxBytes bounds the scan (-1: unbounded).
int32_t StrDataLength(const void* buffer, TADBAdvancedFieldType type, int32_t maxBytes = -1);
