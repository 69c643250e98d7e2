
(function () {
  var loginWords = ['登录', '登 录', 'Sign in', 'Login', '手机登录', '扫码登录', '立即登录',
                    '注册', '注册/登录', '手机号登录'];
  var elements = document.querySelectorAll('button, a, span, div');
  for (var i = 0; i < elements.length; i++) {
    var box = elements[i].getBoundingClientRect();
    if (box.width <= 0 || box.height <= 0) continue;
    var text = (elements[i].textContent || '').trim();
    if (loginWords.indexOf(text) >= 0) return false;
    var hint = (elements[i].getAttribute('placeholder') || '').toLowerCase();
    if (hint.indexOf('手机号') >= 0 || hint.indexOf('验证码') >= 0) return false;
  }

  var inputs = document.querySelectorAll('textarea, [contenteditable="true"], [role="textbox"]');
  for (var j = 0; j < inputs.length; j++) {
    var area = inputs[j].getBoundingClientRect();
    if (area.width > 50 && area.height > 20 && area.top > window.innerHeight * 0.3) return true;
  }

  var actions = document.querySelectorAll('button, a, div[role="button"]');
  for (var k = 0; k < actions.length; k++) {
    var label = (actions[k].textContent || '').trim();
    if (label.indexOf('新对话') >= 0 || label.indexOf('新聊天') >= 0 ||
        label.indexOf('New chat') >= 0) {
      return true;
    }
  }

  return false;
})()
