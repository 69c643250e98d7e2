// The page's end of the channel to the program: hostInvoke sends one request and returns a
// promise that the program settles through __hostResponse.
var __hostRequests = {};
var __hostReqId = 0;
// How long a request may stay unanswered (tests shorten it).
var __hostTimeoutMs = 360000;

function hostInvoke(cmd, args) {
  return new Promise(function (resolve, reject) {
    var id = ++__hostReqId;
    __hostRequests[id] = { resolve: resolve, reject: reject };
    try {
      window.ipc.postMessage(JSON.stringify({ id: id, cmd: cmd, args: args || {} }));
    } catch (e) {
      delete __hostRequests[id];
      reject(new Error('IPC 通信失败: ' + (e && e.message !== undefined ? e.message : e)));
    }
    setTimeout(function () {
      if (__hostRequests[id]) {
        delete __hostRequests[id];
        reject(new Error('请求超时: ' + cmd));
      }
    }, __hostTimeoutMs);
  });
}

window.__hostResponse = function (id, error, result) {
  var pending = __hostRequests[id];
  if (!pending) return;
  delete __hostRequests[id];
  if (error) {
    pending.reject(new Error(error));
  } else {
    pending.resolve(JSON.parse(result));
  }
};

window.__hostPushEvent = function (eventName, data) {
  window.dispatchEvent(new CustomEvent('host:' + eventName, { detail: JSON.parse(data) }));
};
