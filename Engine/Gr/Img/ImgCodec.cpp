// Engine/Gr/Img/ImgCodec.cpp
// Installs the container readers into the decoding front end.
#include "Engine/Gr/Img/ImgCodec.h"

namespace {
const ImgStreamDecoder s_atexDecoder{&ImgAtexIsSignature, &ImgAtexDecodeStart, &ImgAtexDecode, &ImgAtexDecodeEnd};
const ImgStreamDecoder s_ddsDecoder{nullptr, &ImgDdsDecodeStart, &ImgDdsDecode, &ImgDdsDecodeEnd};
}  // namespace

void ImgCodecStartup() {
    ImgServiceSetAtexDecoder(&s_atexDecoder);
    ImgServiceSetDdsDecoder(&s_ddsDecoder);
    ImgServiceSetReader(IMG_READER_TIFF, &ImgTiffGetInfo, &ImgTiffRead);
    ImgServiceSetReader(IMG_READER_TGA, &ImgTgaGetInfo, &ImgTgaRead);
}
