
(function () {
  var prompt = __PROMPT_JSON__;

  if (!window.__cdpHookInstalled) {
    window.__cdpHookInstalled = true;
    window.__cdpResponse = { text: '', done: false, chunks: [] };
    var chatApi = /(chat|completion|conversation|message|ai|agent|talk|generate)/i;
    var socketApi = /(chat|completion|conversation|message|ai|agent)/i;

    // The address a request was made for: a text, a URL object or a Request.
    var addressOf = function (target) {
      if (typeof target === 'string') return target;
      if (target instanceof URL) return target.href;
      if (target && target.url) return String(target.url);
      return '';
    };

    var pageFetch = window.fetch;
    window.fetch = function () {
      var args = arguments;
      var pending = pageFetch.apply(this, args);
      pending.then(function (response) {
        try {
          if (!chatApi.test(addressOf(args[0]))) return;
          response.clone().text().then(function (body) {
            if (body && body.length > 20) {
              window.__cdpResponse.text = body;
              window.__cdpResponse.done = true;
              window.__cdpResponse.chunks.push(body);
            }
          }).catch(function () {});
        } catch (e) {}
      }).catch(function () {});
      return pending;
    };

    var pageOpen = XMLHttpRequest.prototype.open;
    var pageSend = XMLHttpRequest.prototype.send;
    XMLHttpRequest.prototype.open = function (method, url) {
      this.__cdpUrl = addressOf(url);
      this.__cdpMatch = chatApi.test(this.__cdpUrl);
      return pageOpen.apply(this, arguments);
    };
    XMLHttpRequest.prototype.send = function () {
      if (this.__cdpMatch) {
        var request = this;
        request.addEventListener('readystatechange', function () {
          try {
            if (request.readyState === 3 || request.readyState === 4) {
              var text = request.responseText;
              if (text && text.length > 10) {
                window.__cdpResponse.text = text;
                window.__cdpResponse.chunks.push(text);
              }
            }
          } catch (e) {}
          if (request.readyState === 4) window.__cdpResponse.done = true;
        });
      }
      return pageSend.apply(this, arguments);
    };

    try {
      var PageSocket = window.WebSocket;
      var HookedSocket = function (url, protocols) {
        var socket = protocols === undefined ? new PageSocket(url) : new PageSocket(url, protocols);
        if (socketApi.test(addressOf(url))) {
          socket.addEventListener('message', function (event) {
            if (typeof event.data !== 'string') return;
            window.__cdpResponse.text += event.data;
            window.__cdpResponse.chunks.push(event.data);
          });
          socket.addEventListener('close', function () {
            window.__cdpResponse.done = true;
          });
        }
        return socket;
      };
      HookedSocket.prototype = PageSocket.prototype;
      ['CONNECTING', 'OPEN', 'CLOSING', 'CLOSED'].forEach(function (name) {
        HookedSocket[name] = PageSocket[name];
      });
      window.WebSocket = HookedSocket;
    } catch (e) {}
  }

  //@include visible_input.js

  var input = findInput();
  if (!input) {
    return JSON.stringify({ error: '找不到聊天输入框', debug: { pageTitle: document.title } });
  }

  var announce = function () {
    input.dispatchEvent(new Event('input', { bubbles: true, cancelable: true }));
    input.dispatchEvent(new InputEvent('input', {
      bubbles: true, cancelable: true, inputType: 'insertText', data: prompt
    }));
  };

  input.focus();
  try {
    if (input.tagName === 'TEXTAREA' || input.tagName === 'INPUT') {
      // Each element type's own value setter, so frameworks that watch it see the change.
      var own = input.tagName === 'INPUT' ? window.HTMLInputElement : window.HTMLTextAreaElement;
      var property = own && Object.getOwnPropertyDescriptor(own.prototype, 'value');
      if (property && property.set) {
        property.set.call(input, prompt);
      } else {
        input.value = prompt;
      }
      announce();
    } else {
      input.innerHTML = '';
      input.textContent = '';
      try {
        document.execCommand('selectAll', false, null);
        document.execCommand('insertText', false, prompt);
      } catch (e) {
        input.textContent = prompt;
      }
      announce();
    }
  } catch (e) {
    try { input.textContent = prompt; } catch (e2) {}
    try { input.value = prompt; } catch (e3) {}
    input.dispatchEvent(new Event('input', { bubbles: true }));
  }

  return JSON.stringify({ success: true, hookInstalled: true, inputTag: input.tagName });
})()
