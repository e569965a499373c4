#include "copytransformed.h"

#include "exceptions.h"
#include "task.h"
#include "transform.h"
#include "untypedfile.h"

std::int64_t CopyTransformed(platform::UntypedFile& source, platform::UntypedFile& destination,
                             std::uint8_t key, platform::TaskProgress* progress) {
    alignas(64) std::uint8_t Buf[BlockSize];
    std::int64_t numRead = 0, total = 0;
    do {
        if (progress && progress->cancelled.load(std::memory_order_relaxed))
            throw platform::EAbort();
        numRead = source.readBlock(Buf, BlockSize);
        total += numRead;
        TransformBlock(Buf, static_cast<std::size_t>(numRead), key);
        // Stores every byte or raises: a short write never passes for the end.
        destination.writeBlock(Buf, numRead);
        if (progress)
            progress->done.fetch_add(numRead, std::memory_order_relaxed);
    } while (numRead != 0);
    return total;
}
