// A native layer with only its screen capture written, for the configure check's test.
std::unique_ptr<ScreenCaptureChannel> makePlatformScreenCaptureChannel();
