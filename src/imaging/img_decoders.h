#pragma once
// Hands the image decoders to the drawing layer's image front end.

// Fills IMG_decoders() with the decoders of this library.
void IMG_registerDecoders();
