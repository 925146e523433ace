#pragma once

// Whether the system's default audio device can be opened. The audio libraries write their
// complaints straight to the error stream when it cannot, several lines at start and more at
// every sound played, so the question is asked with that stream closed, and the game makes no
// sound objects at all when the answer is no.
bool audioDeviceOpens();
