#include "protect/copytransformed.h"

#include "platform/untypedfile.h"
#include "protect/transform.h"

void CopyTransformed(platform::UntypedFile& source, platform::UntypedFile& destination,
                     std::uint8_t key) {
    alignas(64) std::uint8_t Buf[BlockSize];
    std::int64_t numRead = 0;
    do {
        numRead = source.readBlock(Buf, BlockSize);
        TransformBlock(Buf, static_cast<std::size_t>(numRead), key);
        // Stores every byte or raises: a short write never passes for the end.
        destination.writeBlock(Buf, numRead);
    } while (numRead != 0);
}
