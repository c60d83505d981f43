// message windows: being written
