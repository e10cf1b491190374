// The window's side of its controllers' host interfaces (my_frame_hosts.cpp).
// GUI thread only.
#pragma once

#include <memory>

class LocalModelHost;
class MyFrame;
class SendHost;

std::unique_ptr<LocalModelHost> MakeFrameLocalModelHost(MyFrame& frame);
std::unique_ptr<SendHost> MakeFrameSendHost(MyFrame& frame);
